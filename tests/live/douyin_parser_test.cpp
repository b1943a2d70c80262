// Douyin resolution: the bridge first, the room page when the bridge fails (never after the
// caller's context ended), and the page fetch with the caller's or an anonymous device cookie.
#include "live/douyin_parser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "fakes/fake_http_origin.hpp"
#include "live/douyin_fixtures.hpp"
#include "support/log_capture.hpp"
#include "live/nodebridge/client.hpp"
#include "live/scripted_bridge.hpp"

using namespace skyvane;
using namespace skyvane::live;
using namespace std::chrono_literals;
using fakes::FakeConn;
using fakes::FakeHttpOrigin;
using fakes::FakeRequest;
using testsupport::DouyinPage;
using testsupport::LiveRoomState;
using testsupport::LogCapture;
using testsupport::Param;
using testsupport::ScriptedBridge;

namespace {

// The Douyin live site on 127.0.0.1: "/" sets the anonymous cookie, "/<id>" serves a page.
class DouyinSite {
 public:
  DouyinSite()
      : origin_([this](const FakeRequest& r, FakeConn& c) {
          std::string path = r.target.substr(0, r.target.find('?'));
          if (path == "/") {
            if (root_delay_ms_ > 0) c.Sleep(std::chrono::milliseconds(root_delay_ms_.load()));
            if (set_cookie_) {
              c.Respond(200, {{"Set-Cookie", "ttwid=anon-1; Path=/; HttpOnly"}}, "<html></html>");
            } else {
              c.Respond(200, {}, "<html></html>");
            }
            return;
          }
          std::lock_guard lock(mu_);
          auto it = pages_.find(path.substr(1));
          if (it == pages_.end()) {
            c.Respond(404, {}, "not found");
          } else {
            c.Respond(200, {{"Content-Type", "text/html; charset=utf-8"}}, it->second);
          }
        }) {}

  void Page(const std::string& id, std::string body) {
    std::lock_guard lock(mu_);
    pages_[id] = std::move(body);
  }
  douyinSSRParser SSR() { return douyinSSRParser({origin_.URL("/"), &cache_}); }
  std::vector<FakeRequest> Requests() const { return origin_.Requests(); }
  int RootFetches() const {
    int n = 0;
    for (const auto& r : Requests()) n += r.target == "/";
    return n;
  }
  std::vector<FakeRequest> PageRequests() const {
    std::vector<FakeRequest> out;
    for (const auto& r : Requests()) {
      if (r.target != "/") out.push_back(r);
    }
    return out;
  }

  std::atomic<bool> set_cookie_{true};
  std::atomic<int> root_delay_ms_{0};

 private:
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  ttwidCache cache_;
  FakeHttpOrigin origin_;
};

json::value InfoAnswer(bool living, std::string cover = "https://c/cover.jpg") {
  return json::object{{"roomId", "7312"}, {"living", living},       {"owner", "桥接主播"}, {"title", "桥接标题"},
                      {"avatar", "https://c/avatar.jpg"}, {"cover", cover}, {"liveId", ""}, {"uid", ""}};
}

class DouyinParserTest : public ::testing::Test {
 protected:
  DouyinParserTest() : parser_(bridge_.Caller(), site_.SSR()) { site_.Page("7312", DouyinPage(LiveRoomState())); }

  ScriptedBridge bridge_;
  DouyinSite site_;
  DouyinParser parser_;
  LogCapture log_;
};

TEST_F(DouyinParserTest, BridgeAnswersRoomInfo) {
  bridge_.Reply("resolve", json::object{{"id", "7312"}});
  bridge_.Reply("info", InfoAnswer(true, ""));

  // A numeric last segment goes straight to "info".
  auto info = parser_.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312?from=share", "sid=1");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->AnchorName, "桥接主播");
  EXPECT_EQ(info->Title, "桥接标题");
  EXPECT_TRUE(info->IsLive);
  EXPECT_FALSE(info->IsReplay);
  EXPECT_EQ(info->Cover, "https://c/avatar.jpg");  // no cover: the avatar
  auto calls = bridge_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(json::Encode(calls[0].params), R"({"platform":"douyin","roomId":"7312","auth":"sid=1"})");

  // Letters in the last segment: resolved first, with the address as given.
  info = parser_.GetRoomInfo(Context::Background(), "https://live.douyin.com/abc_room", "");
  ASSERT_TRUE(info);
  calls = bridge_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(json::Encode(calls[1].params),
            R"({"platform":"douyin","url":"https://live.douyin.com/abc_room","auth":""})");
  EXPECT_EQ(Param(calls[2].params, "roomId"), "7312");
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(DouyinParserTest, BridgeStreamQualityWords) {
  bridge_.Reply("stream", json::object{{"url", "https://pull/bridge.flv"}, {"name", "原画"}, {"onlyAudio", false}});
  struct Case {
    std::string quality, word, tag;
  } cases[] = {{"OD", "origin", "OD"}, {" bd ", "origin", "BD"}, {"UHD", "uhd", "UHD"}, {"hd", "hd", "HD"},
               {"SD", "sd", "SD"},     {"LD", "ld", "LD"},        {"8K", "", "8K"},     {"", "", "OD"}};
  for (const auto& c : cases) {
    auto s = parser_.GetStreamURL(Context::Background(), "https://live.douyin.com/7312", c.quality, "sid=1");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(Param(bridge_.Calls().back().params, "quality"), c.word) << c.quality;
    EXPECT_EQ(s->Quality, c.tag);
    EXPECT_EQ(s->RecordURL, "https://pull/bridge.flv");
    EXPECT_EQ(s->FlvURL, s->RecordURL);
    std::map<std::string, std::string> want{{"Cookie", "sid=1"},
                                            {"Referer", "https://live.douyin.com/7312"},
                                            {"User-Agent", std::string(kBrowserUserAgent)}};
    EXPECT_EQ(s->Headers, want);
  }
  auto s = parser_.GetStreamURL(Context::Background(), "https://live.douyin.com/7312", "OD", "");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Headers.contains("Cookie"));
  EXPECT_TRUE(site_.Requests().empty());
}

TEST_F(DouyinParserTest, BridgeFailureFallsBackToPage) {
  // No bridge at all: the page answers and the fallback is logged.
  auto info = parser_.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312", "");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->AnchorName, "主播小A");
  EXPECT_EQ(info->Title, "今晚一起看");
  EXPECT_TRUE(info->IsLive);
  EXPECT_EQ(info->Cover, "https://p3.example/cover.jpg");
  EXPECT_TRUE(log_.Contains("douyin: Ferrolink 解析房间信息失败，降级 SSR: 直播解析引擎（Node 桥接）不可用"));

  // Answers the bridge gives but that are unusable fall back too.
  bridge_.Reply("resolve", json::object{{"id", ""}});
  info = parser_.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312x", "");
  EXPECT_FALSE(info);  // the page of "7312x" does not exist
  EXPECT_TRUE(log_.Contains("降级 SSR: Ferrolink 未能解析直播间地址"));
  EXPECT_EQ(info.error().Text(), "抖音直播间页面返回 HTTP 404");

  bridge_.Reply("stream", json::object{{"url", ""}});
  auto s = parser_.GetStreamURL(Context::Background(), "https://live.douyin.com/7312", "OD", "");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(log_.Contains("douyin: Ferrolink 取流失败，降级 SSR: Ferrolink 返回空流地址"));
  EXPECT_EQ(s->RecordURL, "https://pull.example/s_or4.flv?a=1&b=2");  // http became https
  EXPECT_EQ(s->Quality, "OD");
  std::map<std::string, std::string> want{{"Cookie", "ttwid=anon-1"}, {"Referer", "https://live.douyin.com/7312"}};
  EXPECT_EQ(s->Headers, want);
}

TEST_F(DouyinParserTest, EndedContextIsNotRetried) {
  // The bridge's own deadline (the caller set none) ends the request.
  bridge_.FailWith("info", Error::WrapPrefix("等待桥接应答: ", ErrDeadlineExceeded));
  auto info = parser_.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312", "");
  ASSERT_FALSE(info);
  EXPECT_TRUE(Is(info.error(), ErrDeadlineExceeded));

  // A caller that went away: neither the rest of the bridge nor the page is tried.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto s = parser_.GetStreamURL(ctx, "https://live.douyin.com/7312", "OD", "");
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrCanceled));
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_TRUE(log_.Messages().empty());
}

class DouyinSSRTest : public ::testing::Test {
 protected:
  DouyinSite site_;
};

TEST_F(DouyinSSRTest, DeviceCookie) {
  site_.Page("7312", DouyinPage(LiveRoomState()));
  auto ssr = site_.SSR();
  // A caller cookie with ttwid= is sent as it is, and no anonymous one is fetched.
  auto s = ssr.GetStreamURL(Context::Background(), "https://live.douyin.com/7312", "OD", "a=1; ttwid=mine");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(site_.RootFetches(), 0);
  EXPECT_FALSE(s->Headers.contains("Cookie"));
  auto pages = site_.PageRequests();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Header("Cookie"), "a=1; ttwid=mine");
  EXPECT_EQ(pages[0].Header("User-Agent"), kBrowserUserAgent);
  EXPECT_EQ(pages[0].Header("Referer"), "https://live.douyin.com/");
  EXPECT_EQ(pages[0].Header("Accept-Language"), "zh-CN,zh;q=0.9");

  // Any other cookie is replaced by the anonymous one, fetched once and then reused.
  ASSERT_TRUE(ssr.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312", "sessionid=x"));
  ASSERT_TRUE(ssr.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312", ""));
  EXPECT_EQ(site_.RootFetches(), 1);
  pages = site_.PageRequests();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].Header("Cookie"), "ttwid=anon-1");
  EXPECT_EQ(pages[2].Header("Cookie"), "ttwid=anon-1");
}

TEST_F(DouyinSSRTest, ConcurrentCallersShareOneFetch) {
  site_.Page("7312", DouyinPage(LiveRoomState()));
  site_.root_delay_ms_ = 200;
  auto ssr = site_.SSR();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ok += ssr.GetRoomInfo(Context::Background(), "https://live.douyin.com/7312", "").has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(site_.RootFetches(), 1);
}

TEST_F(DouyinSSRTest, Failures) {
  site_.Page("404", DouyinPage(LiveRoomState("404", 4)));
  site_.Page("9", DouyinPage(R"({"room":{"id_str":"9","status":2}})"));
  site_.Page("10", DouyinPage(R"({"room":{"id_str":"10","status":2},"flv_pull_url":{"FULL_HD1":"","SD1":""}})"));
  site_.Page("11", "<html>请完成验证</html>");
  auto ssr = site_.SSR();
  auto bg = Context::Background();

  // Status 4: not live for the room information, an error for the stream.
  auto info = ssr.GetRoomInfo(bg, "https://live.douyin.com/404", "ttwid=t");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->IsLive);
  struct Case {
    std::string id, message;
  } cases[] = {
      {"404", "抖音主播当前未开播（状态码 4）"},
      {"9", "抖音页面未返回直播流地址（可能触发风控或页面改版，请稍后重试）"},
      {"10", "抖音直播流没有可用的清晰度"},
      {"11", "抖音页面未找到直播间数据（房间不存在、链接失效或被风控拦截）"},
      {"12", "抖音直播间页面返回 HTTP 404"},
  };
  for (const auto& c : cases) {
    auto s = ssr.GetStreamURL(bg, "https://live.douyin.com/" + c.id, "OD", "ttwid=t");
    ASSERT_FALSE(s) << c.id;
    EXPECT_EQ(s.error().Text(), c.message);
  }

  // The anonymous cookie: none set, or the site unreachable.
  site_.set_cookie_ = false;
  auto s = ssr.GetStreamURL(bg, "https://live.douyin.com/404", "OD", "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "抖音未返回 ttwid Cookie");

  ttwidCache fresh;
  douyinSSRParser unreachable({"http://127.0.0.1:1/", &fresh});
  s = unreachable.GetStreamURL(bg, "https://live.douyin.com/7312", "OD", "");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("获取抖音 ttwid 失败: Get \"http://127.0.0.1:1/\": ")) << s.error().Text();
  s = unreachable.GetStreamURL(bg, "https://live.douyin.com/7312", "OD", "ttwid=t");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("请求抖音直播间页面失败: Get \"http://127.0.0.1:1/7312\": "))
      << s.error().Text();
}

}  // namespace
