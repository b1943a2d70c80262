// Douyin live links. Endpoints (checked offline only, against local fakes answering in
// these shapes):
//   GET https://v.douyin.com/<code>/   a share link: 302 to the reflow page of the room
//       (webcast.amemv.com/douyin/webcast/reflow/<room_id>?…), or to a user or video page
//   GET https://webcast.amemv.com/webcast/room/reflow/info/?room_id=<id>&type_id=0&live_id=1
//       &app_id=1128&verifyFp=&sec_user_id=   → {data:{room:{owner:{web_rid}}}}
// Forms read without a request: live.douyin.com/<web_rid>, www.douyin.com/<web_rid>,
// www.douyin.com/root/live/<web_rid>, www.douyin.com/follow/live/<web_rid>.
#include "live/douyin_link.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/url.hpp>
#include <re2/re2.h>

#include "core/json_path.hpp"
#include "core/strings.hpp"
#include "net/http_client.hpp"
#include "net/unreachable.hpp"

namespace skyvane::live {

const Error ErrDouyinNoRoom = Error::New("直播间地址缺少房间号");
const Error ErrDouyinUserPage = Error::New("这是用户主页链接，不是直播间");
const Error ErrDouyinShortNotRoom = Error::New("抖音短链接没有指向直播间");
const Error ErrDouyinRoomGone = Error::New("抖音直播间不存在");

namespace {

constexpr std::string_view kReflowInfo = "https://webcast.amemv.com/webcast/room/reflow/info/";
// Short links answer the app's share pages; they are asked as a phone would.
constexpr std::string_view kMobileUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
    "Mobile/15E148 Safari/604.1";
// A short link may lead through one more short link; more is a loop.
constexpr int kMaxHops = 2;
// A link leads to the same room for as long as the app keeps it.
constexpr auto kMemoFor = std::chrono::minutes(30);
constexpr std::size_t kMemoCap = 256;

bool DigitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first Douyin address in a text: scheme optional, the host one of Douyin's (a host that
// merely starts or ends with one, like douyin.com.example or notdouyin.com, is not), path
// characters ASCII only so the share text's Chinese around the link stays out.
std::optional<std::string> FirstDouyinLink(std::string_view text) {
  static const RE2 kLink(
      R"((?:^|[^A-Za-z0-9.\-])((?:https?://)?(?:[a-z0-9-]+\.)*(?:douyin|iesdouyin|amemv)\.com(?::\d+)?)"
      R"((?:[/?#][A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]*)?)(?:[^A-Za-z0-9.\-]|$))");
  std::string link;
  if (!RE2::PartialMatch(text, kLink, &link)) return std::nullopt;
  while (!link.empty() && std::string_view(".,;:!?'\")]}").find(link.back()) != std::string_view::npos) {
    link.pop_back();
  }
  if (!link.starts_with("http://") && !link.starts_with("https://")) link = "https://" + link;
  return link;
}

std::vector<std::string> Segments(const boost::urls::url_view& u) {
  std::vector<std::string> out;
  for (auto s : u.segments())
    if (!s.empty()) out.push_back(s);
  return out;
}

// An address as errors show it: without its query, which may carry share tokens.
std::string Shown(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

// A web_rid goes into a live.douyin.com path as it is: nothing but letters, digits and "_"
// may reach it from a link or an answer.
bool RidShaped(std::string_view s) {
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

struct douyinLinkResolver::Memo {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<std::string, Clock::time_point>> entries;

  std::optional<std::string> Get(const std::string& key) {
    std::lock_guard lk(mu);
    auto it = entries.find(key);
    if (it == entries.end() || Clock::now() >= it->second.second) return std::nullopt;
    return it->second.first;
  }
  void Put(const std::string& key, const std::string& value) {
    std::lock_guard lk(mu);
    if (entries.size() >= kMemoCap) entries.clear();
    entries[key] = {value, Clock::now() + kMemoFor};
  }
};

douyinLinkResolver::douyinLinkResolver(douyinLinkOptions o) : opts_(std::move(o)), memo_(std::make_shared<Memo>()) {}

bool matchDouyinLiveLink(std::string_view text) {
  static const RE2 kForms(
      R"(live\.douyin\.com)"
      R"(|v\.douyin\.com/[A-Za-z0-9_-]+)"
      R"(|webcast\.amemv\.com/douyin/webcast/reflow/\d+)"
      R"(|douyin\.com/(?:root|follow)/live/[0-9A-Za-z_]+)"
      R"(|(?:^|[^A-Za-z0-9.\-])(?:www\.)?douyin\.com/\d+(?:[/?#\s]|$))");
  return RE2::PartialMatch(text, kForms);
}

Result<douyinLink> classifyDouyinLink(std::string_view text) {
  auto link = FirstDouyinLink(text);
  if (!link) return Fail(Errorf("无法识别的抖音直播地址: {}", TrimSpace(text)));
  auto u = boost::urls::parse_uri(*link);
  if (!u) return Fail(Errorf("无法识别的抖音直播地址: {}", *link));
  const std::string host = ToLowerASCII(u->host());
  const auto segs = Segments(*u);
  const auto unknown = [&] { return Fail(Errorf("无法识别的抖音直播地址: {}", Shown(*link))); };

  if (host == "live.douyin.com") {
    if (segs.empty()) return Fail(ErrDouyinNoRoom);
    if (!RidShaped(segs.back())) return unknown();
    return douyinLink{douyinLink::Kind::WebRid, segs.back()};
  }
  if (host == "v.douyin.com") {
    if (segs.empty()) return unknown();
    return douyinLink{douyinLink::Kind::Short, *link};
  }
  // The app's reflow page: /douyin/webcast/reflow/<room_id>.
  if (host.ends_with("amemv.com")) {
    auto it = std::find(segs.begin(), segs.end(), "reflow");
    if (it != segs.end() && it + 1 != segs.end() && DigitsOnly(*(it + 1))) {
      return douyinLink{douyinLink::Kind::RoomID, *(it + 1)};
    }
    return unknown();
  }
  if (!segs.empty() && (segs[0] == "user" || (segs.size() > 1 && segs[0] == "share" && segs[1] == "user"))) {
    return Fail(ErrDouyinUserPage);
  }
  if (host == "www.douyin.com" || host == "douyin.com") {
    if (segs.size() == 3 && (segs[0] == "root" || segs[0] == "follow") && segs[1] == "live" && RidShaped(segs[2])) {
      return douyinLink{douyinLink::Kind::WebRid, segs[2]};
    }
    if (segs.size() == 1 && DigitsOnly(segs[0])) return douyinLink{douyinLink::Kind::WebRid, segs[0]};
  }
  return unknown();
}

// reflow/info's status_code for a room that does not exist.
constexpr std::int64_t kReflowRoomGone = 10011;

Result<std::string> parseReflowInfo(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "douyin reflow/info");
  if (!doc) return Fail(doc.error());
  if (auto code = doc->Get("status_code").IntOr(0); code != 0) {
    Error err = doc->Root().Failure(
        fmt::format("接口返回错误 (status_code {}): {}", code, doc->Get("data.message").StrOr()));
    // The one answer known to stay so; others (busy, a verification) may pass.
    if (code == kReflowRoomGone) return Fail(Error::Wrap(err.Text(), ErrDouyinRoomGone));
    return Fail(err);
  }
  auto rid = doc->Get("data.room.owner.web_rid");
  if (auto id = rid.IntOr(0); id > 0) return std::to_string(id);
  std::string id = Trimmed(rid.StrOr());
  if (id.empty()) return Fail(rid.Failure("直播间没有 web_rid"));
  if (!RidShaped(id)) return Fail(rid.Failure("直播间的 web_rid 不是合法的房间号"));
  return id;
}

Result<std::string> douyinLinkResolver::webRid(const Context& ctx, std::string_view text) const {
  auto link = classifyDouyinLink(text);
  if (!link) return Fail(link.error());
  return fromLink(ctx, *link, 0);
}

Result<std::string> douyinLinkResolver::fromLink(const Context& ctx, const douyinLink& link, int hops) const {
  switch (link.kind) {
    case douyinLink::Kind::WebRid:
      return link.value;
    case douyinLink::Kind::RoomID: {
      const std::string key = "room:" + link.value;
      if (auto rid = memo_->Get(key)) return *rid;
      auto rid = reflowWebRid(ctx, link.value);
      if (rid) memo_->Put(key, *rid);
      return rid;
    }
    case douyinLink::Kind::Short: {
      if (hops >= kMaxHops) return Fail(Errorf("抖音短链接跳转过多: {}", Shown(link.value)));
      std::string key = "short:" + Shown(link.value);
      while (key.ends_with('/')) key.pop_back();
      if (auto rid = memo_->Get(key)) return *rid;
      auto target = redirectTarget(ctx, link.value);
      if (!target) return Fail(target.error());
      auto next = classifyDouyinLink(*target);
      if (!next) {
        if (Is(next.error(), ErrDouyinUserPage) || Is(next.error(), ErrDouyinNoRoom)) return Fail(next.error());
        return Fail(Error::Wrap(fmt::format("{}: {}", ErrDouyinShortNotRoom.Text(), Shown(*target)),
                                ErrDouyinShortNotRoom));
      }
      auto rid = fromLink(ctx, *next, hops + 1);
      if (rid) memo_->Put(key, *rid);
      return rid;
    }
  }
  return Fail(Error::New("unreachable"));
}

Result<std::string> douyinLinkResolver::mapped(std::string_view url) const {
  auto u = boost::urls::parse_uri(url);
  if (!u) return Fail(Errorf("地址无效: {}", Shown(url)));
  std::string origin = std::string(u->scheme()) + "://" + std::string(u->encoded_host_and_port());
  if (auto it = opts_.origins.find(origin); it != opts_.origins.end()) {
    return it->second + std::string(url.substr(origin.size()));
  }
  if (opts_.only_mapped_origins) return Fail(Errorf("不允许访问的地址: {}", origin));
  return std::string(url);
}

Result<std::string> douyinLinkResolver::redirectTarget(const Context& ctx, const std::string& url) const {
  auto to = mapped(url);
  if (!to) return Fail(to.error());
  net::ClientOptions o;
  o.timeout = opts_.timeout;
  o.follow_redirects = false;  // the target is read, not visited
  o.max_body_bytes = 64 << 10;  // a redirect's body is not needed: no reason to read much of it
  net::HttpClient client(o);
  auto res = client.Do(ctx, net::ClientRequest::Get(*to, {{"User-Agent", std::string(kMobileUserAgent)}}));
  if (!res) return Fail(Error::WrapPrefix("请求抖音短链接失败: ", res.error()));
  std::string_view location = TrimSpace(res->headers.Get("Location"));
  if (res->status < 300 || res->status > 399 || location.empty()) {
    std::string text = fmt::format("抖音短链接没有跳转（HTTP {}）: {}", res->status, Shown(url));
    // An error status names the host and its status: a busy server is worth another try, a
    // dead link is not.
    if (res->status >= 400) return Fail(net::HTTPStatusError(std::move(text), url, res->status));
    return Fail(Error::New(std::move(text)));
  }
  // Relative targets are read against the link as the user gave it, not the rewritten one.
  auto base = boost::urls::parse_uri(url);
  auto ref = boost::urls::parse_uri_reference(location);
  boost::urls::url out;
  if (!base || !ref || !boost::urls::resolve(*base, *ref, out)) return std::string(location);
  return std::string(out.buffer());
}

Result<std::string> douyinLinkResolver::reflowWebRid(const Context& ctx, const std::string& room_id) const {
  // The parameters the reflow page itself sends; empty ones included.
  const std::string url = std::string(kReflowInfo) + "?room_id=" + room_id +
                          "&type_id=0&live_id=1&app_id=1128&verifyFp=&sec_user_id=";
  auto to = mapped(url);
  if (!to) return Fail(to.error());
  net::ClientOptions o;
  o.timeout = opts_.timeout;
  o.max_body_bytes = 4 << 20;
  net::HttpClient client(o);
  auto res = client.Do(ctx, net::ClientRequest::Get(*to, {{"User-Agent", std::string(kMobileUserAgent)},
                                                          {"Referer", "https://webcast.amemv.com/"}}));
  if (!res) return Fail(Error::WrapPrefix("请求抖音直播间信息失败: ", res.error()));
  if (res->status < 200 || res->status > 299) {
    return Fail(net::HTTPStatusError(fmt::format("抖音 reflow/info 返回 HTTP {}", res->status), url, res->status));
  }
  return parseReflowInfo(res->body);
}

}  // namespace skyvane::live
