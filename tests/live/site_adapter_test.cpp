// The resolver-library path: address rewrites, the FLV choice among what a site offers,
// and the adapter's answers and messages, against fake site modules on test hosts.
#include "live/site_adapter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_http_origin.hpp"
#include "live/fake_site.hpp"
#include "live/room_url.hpp"
#include "live/stream_pick.hpp"
#include "sites/site_live.hpp"

using namespace skyvane;
using namespace skyvane::live;
using testsupport::Desc;
using testsupport::FakeSite;
using testsupport::FakeSiteScript;

namespace {

TEST(NormalizeRoomURL, Rewrites) {
  struct Case {
    std::string platform, in, want;
  } cases[] = {
      {"yy", "https://yy.com/22490906/22490906?tempId=1", "https://www.yy.com/22490906/22490906?tempId=1"},
      {"huya", " http://m.huya.com:8080/abc#top ", "http://www.huya.com/abc#top"},
      {"acfun", "https://m.acfun.cn/live/123", "https://live.acfun.cn/live/123"},
      {"douyu", "https://www.douyu.com/topic/s9?rid=123456&dyshid=1", "https://www.douyu.com/123456"},
      {"douyu", "https://m.douyu.com/9999?rid=%20", "https://www.douyu.com/9999?rid=%20"},  // blank rid
      {"douyu", "https://m.douyu.com/9999", "https://www.douyu.com/9999"},
      {"bilibili", "https://live.bilibili.com/h5/21452505", "https://live.bilibili.com/21452505"},
      {"bilibili", "https://live.bilibili.com/h5/a/21452505/?x=1", "https://live.bilibili.com/21452505?x=1"},
      {"bilibili", "https://live.bilibili.com/21452505", "https://live.bilibili.com/21452505"},
      {"missevan", "https://m.missevan.com/live/868", "https://fm.missevan.com/live/868"},
      {"hongdoufm", "https://live.kilakila.cn/12345", "https://www.hongdoufm.com/room/12345"},
      {"hongdoufm", "https://live.kilakila.cn/abc", "https://www.hongdoufm.com/abc"},
      {"hongdoufm", "https://live.kilakila.cn/1/2", "https://www.hongdoufm.com/1/2"},
      {"hongdoufm", "https://live.hongdoufm.cn/12345", "https://www.hongdoufm.com/12345"},
      {"other", "https://a.test/x", "https://a.test/x"},
  };
  for (const auto& c : cases) {
    auto u = normalizeRoomURL(c.platform, c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->buffer(), c.want) << c.platform << " " << c.in;
  }
  for (std::string bad : {"21452505", " not a url ", "http://", "live.bilibili.com/1"}) {
    auto u = normalizeRoomURL("bilibili", bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().Text(), "直播间地址无效: " + bad);
  }
}

TEST(PickFromStreamInfos, CodecClasses) {
  struct Case {
    std::string name;
    std::vector<sites::StreamUrlInfo> infos;
    std::string want;  // empty: none chosen
  } cases[] = {
      {"h264 after h265", {Desc("https://a/h265.flv", "flv", "h265"), Desc("https://a/h264.flv", "flv", "h264")},
       "https://a/h264.flv"},
      {"placeholder h264 before another codec",
       {Desc("https://a/av1.flv", "flv", "av1"), Desc("https://a/ph.flv", "flv", "H264", true)}, "https://a/ph.flv"},
      {"another codec before h265", {Desc("https://a/h265.flv", "flv", "h265"), Desc("https://a/x.flv", "flv", "")},
       "https://a/x.flv"},
      {"rest in the library's order",
       {Desc("https://a/ph-av1.flv", "flv", "av1", true), Desc("https://a/h265.flv", "flv", "h265")},
       "https://a/ph-av1.flv"},
      {"FLV by path or by format in any case",
       {Desc("https://a/live.m3u8", "hls", "h264"), Desc("https://a/LIVE.FLV?x", "", "h264")}, "https://a/LIVE.FLV?x"},
      {"format flv without .flv path", {Desc("https://a/stream", "FLV", "h264")}, "https://a/stream"},
      {"HLS only", {Desc("https://a/live.m3u8", "hls", "h264")}, ""},
      {"no URL", {Desc("", "flv", "h264")}, ""},
  };
  for (const auto& c : cases) {
    auto got = pickFromStreamInfos(c.infos);
    EXPECT_EQ(got ? got->url : "", c.want) << c.name;
  }
  auto got = pickFromStreamInfos({Desc("https://a/1.flv", "flv", "h264", false, {{"Origin", "https://o"}})});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->headers.at("Origin"), "https://o");
}

class SiteAdapterTest : public ::testing::Test {
 protected:
  siteAdapter adapter_{"testsite", "adapter.test", "https://adapter.test"};
  const std::string room_ = "https://adapter.test/room/1";
};

TEST_F(SiteAdapterTest, RoomInfo) {
  auto& state = FakeSite("adapter.test", {.info = sites::Info{"主播", "标题", true, false, ""}});
  auto info = adapter_.GetRoomInfo(Context::Background(), room_, "sid=1");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->AnchorName, "主播");
  EXPECT_EQ(info->Title, "标题");
  EXPECT_TRUE(info->IsLive);
  EXPECT_EQ(info->Cover, "");
  EXPECT_EQ(state.rooms, std::vector<std::string>{room_});
  EXPECT_EQ(state.cookies, std::vector<std::string>{"sid=1"});  // the caller's cookie, untrimmed
  EXPECT_EQ(state.closed, 1);

  // A blank cookie is no cookie; cached information wins over a request.
  FakeSiteScript cached;
  cached.info = Fail(Error::New("不应请求"));
  cached.cached = sites::Info{"缓存主播", "", false, false, ""};
  auto& again = FakeSite("adapter.test", cached);
  info = adapter_.GetRoomInfo(Context::Background(), room_, "  ");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->AnchorName, "缓存主播");
  EXPECT_EQ(again.cookies, std::vector<std::string>{""});
}

TEST_F(SiteAdapterTest, RoomInfoFailures) {
  struct Case {
    std::string name;
    FakeSiteScript script;
    std::string url, message;
  } cases[] = {
      {"initialising, no reason", {.info = sites::Info{"", "", false, true, ""}}, room_,
       "testsite 房间初始化失败（风控拦截或页面结构变更）: " + room_},
      {"initialising with the library's reason", {.info = sites::Info{"", "", false, true, "403"}}, room_,
       "testsite 房间初始化失败（403）: " + room_},
      {"information fails", {.info = Fail(Error::New("超时"))}, room_, "testsite 获取房间信息失败: 超时"},
      {"creation fails", {.create_error = Error::New("房间号无效")}, room_, "testsite 初始化失败: 房间号无效"},
      {"unknown host", {}, "https://nosite.test/1",
       "testsite 初始化失败: 不支持的直播平台地址: https://nosite.test/1"},
      {"no host", {}, "adapter.test/1", "直播间地址无效: adapter.test/1"},
  };
  for (auto& c : cases) {
    auto& state = FakeSite("adapter.test", c.script);
    auto info = adapter_.GetRoomInfo(Context::Background(), c.url, "");
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().Text(), c.message) << c.name;
    EXPECT_EQ(state.closed, state.created) << c.name;
  }
}

TEST_F(SiteAdapterTest, StreamChoiceAndHeaders) {
  boost::urls::url hls("https://cdn.test/live.m3u8"), flv("https://cdn.test/b.FLV?t=1"), other("https://cdn.test/c");
  struct Case {
    std::string name;
    FakeSiteScript script;
    std::string want;
  } cases[] = {
      {"descriptions", {.infos = std::vector{Desc("https://cdn.test/a.flv", "flv", "h264")}}, "https://cdn.test/a.flv"},
      {"HLS descriptions, then the URL list",
       {.infos = std::vector{Desc("https://cdn.test/x.m3u8", "hls", "h264")}, .urls = std::vector{hls, flv}},
       "https://cdn.test/b.FLV?t=1"},
      {"no .flv path: the first URL", {.urls = std::vector{boost::urls::url(), hls, other}},
       "https://cdn.test/live.m3u8"},
  };
  for (auto& c : cases) {
    auto& state = FakeSite("adapter.test", c.script);
    auto s = adapter_.GetStreamURL(Context::Background(), room_, "LD", "");
    ASSERT_TRUE(s) << c.name << ": " << s.error().Text();
    EXPECT_EQ(s->RecordURL, c.want) << c.name;
    EXPECT_EQ(s->FlvURL, c.want);
    EXPECT_EQ(s->Quality, "OD");  // the library delivers its default whatever was asked
    EXPECT_EQ(state.closed, 1);
  }

  // The description's headers join the defaults and replace those of the same name.
  FakeSite("adapter.test", {.infos = std::vector{Desc("https://cdn.test/a.flv", "flv", "h264", false,
                                                      {{"referer", "https://other.test/"},
                                                       {"X-Token", "t"},
                                                       {"X-Blank", "  "}})}});
  auto s = adapter_.GetStreamURL(Context::Background(), room_, "OD", "");
  ASSERT_TRUE(s);
  std::map<std::string, std::string> want{
      {"User-Agent", std::string(kBrowserUserAgent)}, {"X-Token", "t"}, {"referer", "https://other.test/"}};
  EXPECT_EQ(s->Headers, want);
}

TEST_F(SiteAdapterTest, StreamFailures) {
  struct Case {
    std::string name;
    FakeSiteScript script;
    std::string message;
  } cases[] = {
      {"descriptions fail", {.infos = Fail(Error::New("签名失败"))}, "testsite 获取直播流地址失败: 签名失败"},
      {"URL list fails", {.urls = Fail(Error::New("接口变更"))}, "testsite 获取直播流地址失败: 接口变更"},
      {"nothing offered", {}, "testsite 未返回可用的直播流地址（主播未开播或触发风控）"},
      {"nothing, information fails", {.info = Fail(Error::New("x")), .infos = std::vector<sites::StreamUrlInfo>{}},
       "testsite 未返回可用的直播流地址（主播未开播或触发风控）"},
      {"nothing while initialising", {.info = sites::Info{"", "", false, true, "验证码"}},
       "testsite 房间初始化失败（验证码）: " + room_},
  };
  for (auto& c : cases) {
    auto& state = FakeSite("adapter.test", c.script);
    auto s = adapter_.GetStreamURL(Context::Background(), room_, "OD", "");
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Text(), c.message) << c.name;
    EXPECT_EQ(state.closed, 1) << c.name;
  }
}

// A site module on a test host that asks a local origin for its room through the library's
// own HTTP helper, so the Cookie header checked is the one on the wire.
class CookieEchoLive final : public sites::SiteLive {
 public:
  CookieEchoLive(const Context& ctx, const boost::urls::url& room, sites::LiveOptions opts, std::string api)
      : SiteLive("cookiesite", ctx, room, std::string(room.path().substr(1)), std::move(opts), ""),
        api_(std::move(api)) {}

 private:
  Result<sites::Info> FetchInfo() override {
    auto body = Http().Get(Ctx(), api_ + "/room/" + RoomID());
    if (!body) return Fail(body.error());
    return sites::Info{*body, "", true, false, ""};
  }
  std::string api_;
};

TEST(SiteAdapterCookies, ConcurrentCallersOfOneSiteEachSendTheirOwnCookie) {
  // The origin answers with the cookie it received as the anchor name.
  fakes::FakeHttpOrigin api([](const fakes::FakeRequest& r, fakes::FakeConn& c) {
    c.Respond(200, {{"Content-Type", "text/plain"}}, r.Header("Cookie"));
  });
  // A host of this origin's own, so a repeated run never reaches an earlier origin.
  const std::string host = fmt::format("cookies-{}.test", api.Port());
  sites::RegisterSite(host, [url = api.URL("")](const Context& ctx, const boost::urls::url& room,
                                                sites::LiveOptions opts) -> Result<std::unique_ptr<sites::Live>> {
    return std::make_unique<CookieEchoLive>(ctx, room, std::move(opts), url);
  });
  const siteAdapter adapter{"cookiesite", host, "https://" + host};

  constexpr int kRounds = 60;
  struct Caller {
    std::string room, cookie;
    std::vector<std::string> seen;
  } callers[] = {{"alice", "uid=alice; sid=1", {}}, {"bob", "uid=bob; sid=2", {}}};
  std::vector<std::jthread> threads;
  for (auto& c : callers) {
    threads.emplace_back([&c, &adapter, &host] {
      for (int i = 0; i < kRounds; ++i) {
        auto info = adapter.GetRoomInfo(Context::Background(), "https://" + host + "/" + c.room, c.cookie);
        c.seen.push_back(info ? info->AnchorName : "error: " + info.error().Text());
      }
    });
  }
  threads.clear();

  for (const auto& c : callers) {
    EXPECT_EQ(c.seen, std::vector<std::string>(kRounds, c.cookie)) << c.room;
  }
  const auto requests = api.Requests();
  ASSERT_EQ(requests.size(), 2u * kRounds);
  for (const auto& r : requests) {
    const std::string want = r.target == "/room/alice" ? callers[0].cookie : callers[1].cookie;
    EXPECT_EQ(r.Header("Cookie"), want) << r.target;
  }
}

}  // namespace
