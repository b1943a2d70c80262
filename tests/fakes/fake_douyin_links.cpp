#include "fakes/fake_douyin_links.hpp"

#include <fmt/format.h>

namespace skyvane::fakes {

FakeDouyinLinks::FakeDouyinLinks()
    : site_([this](const FakeRequest& req, FakeConn& c) {
        auto redirect = [&](std::string to) { c.Respond(302, {{"Location", std::move(to)}}, ""); };
        const std::string& t = req.target;
        if (t.starts_with("/flakyCode/") && flaky_seen_.fetch_add(1) == 0) {
          c.Respond(503, {}, "busy");
        } else if (t.starts_with("/abcDEF") || t.starts_with("/flakyCode/")) {
          redirect(ReflowURL() + "?u_code=x&did=1");
        } else if (t.starts_with("/userCode/")) {
          redirect("https://www.iesdouyin.com/share/user/MS4wLjABAAAAx?u_code=1");
        } else if (t.starts_with("/videoCode/")) {
          redirect("https://www.iesdouyin.com/share/video/7300000000000000001/?region=CN");
        } else if (t.starts_with("/deadCode/")) {
          c.Respond(404, {}, "gone");
        } else if (t.starts_with("/webcast/room/reflow/info/")) {
          if (t.find(fmt::format("room_id={}&", kRoomID)) != std::string::npos) {
            c.Respond(200, {{"Content-Type", "application/json"}},
                      fmt::format(R"({{"status_code":0,"data":{{"room":{{"id_str":"{}","owner":{{"web_rid":"{}"}}}}}}}})",
                                  kRoomID, kWebRid));
          } else if (t.find("room_id=5555&") != std::string::npos) {
            c.Respond(200, {{"Content-Type", "application/json"}},
                      R"({"status_code":10001,"data":{"message":"系统繁忙"}})");
          } else {
            c.Respond(200, {{"Content-Type", "application/json"}},
                      R"({"status_code":10011,"data":{"message":"房间不存在"}})");
          }
        } else {
          c.Respond(404, {}, "");
        }
      }) {}

live::douyinLinkOptions FakeDouyinLinks::Options() const {
  live::douyinLinkOptions o;
  const std::string here = site_.URL("");
  o.origins = {{"https://v.douyin.com", here}, {"https://webcast.amemv.com", here}};
  o.only_mapped_origins = true;
  return o;
}

std::string FakeDouyinLinks::OriginsEnv() const {
  const std::string here = site_.URL("");
  return fmt::format("https://v.douyin.com={0};https://webcast.amemv.com={0}", here);
}

std::string FakeDouyinLinks::ReflowURL(std::string_view room_id) const {
  return fmt::format("https://webcast.amemv.com/douyin/webcast/reflow/{}", room_id);
}

int FakeDouyinLinks::Count(std::string_view prefix) const {
  int n = 0;
  for (const auto& r : site_.Requests()) n += r.target.starts_with(prefix);
  return n;
}

}  // namespace skyvane::fakes
