// Bridge-first platforms: which room id reaches the bridge, the platforms' quality values,
// the fallback to the resolver library, and Xiaohongshu's bridge-only path.
#include "live/bridge_chain.hpp"

#include <gtest/gtest.h>

#include "live/fake_site.hpp"
#include "support/log_capture.hpp"
#include "live/nodebridge/client.hpp"
#include "live/platform_parsers.hpp"
#include "live/scripted_bridge.hpp"

using namespace skyvane;
using namespace skyvane::live;
using testsupport::FakeSite;
using testsupport::LogCapture;
using testsupport::Param;
using testsupport::ScriptedBridge;

namespace {

json::value LiveInfo() {
  return json::object{{"roomId", "1"},  {"living", true}, {"owner", "主播"},       {"title", "标题"},
                      {"avatar", "https://a/av.jpg"}, {"cover", ""}, {"liveId", "9"}, {"uid", "2"}};
}

TEST(BridgeRoomID, Rules) {
  struct Case {
    std::string name, platform, url, resolve_url, id;  // resolve_url empty: no "resolve"
  } cases[] = {
      {"address with scheme", "bilibili", " https://live.bilibili.com/21452505?x=1 ",
       "https://live.bilibili.com/21452505?x=1", "R"},
      {"bilibili id without scheme", "bilibili", "live.bilibili.com/21452505/", "https://live.bilibili.com/21452505", "R"},
      {"bilibili bare number", "bilibili", "21452505", "https://live.bilibili.com/21452505", "R"},
      {"douyu id without scheme", "douyu", "www.douyu.com/21452505?a=1", "", "21452505"},
      {"huya id without scheme", "huya", "huya.com/kpl", "", "kpl"},
      {"empty id is answered as it is", "bilibili", "//?x", "", ""},
      {"douyu with scheme", "douyu", "https://www.douyu.com/9999", "https://www.douyu.com/9999", "R"},
  };
  for (const auto& c : cases) {
    ScriptedBridge bridge;
    bridge.Reply("resolve", json::object{{"id", "R"}, {"title", "t"}});
    std::unique_ptr<Parser> p;
    if (c.platform == "bilibili") p = std::make_unique<BilibiliParser>(bridge.Caller());
    if (c.platform == "douyu") p = std::make_unique<DouyuParser>(bridge.Caller());
    if (c.platform == "huya") p = std::make_unique<HuyaParser>(bridge.Caller());
    bridge.Reply("info", LiveInfo());
    auto info = p->GetRoomInfo(Context::Background(), c.url, "ck");
    ASSERT_TRUE(info) << c.name << ": " << info.error().Text();
    auto calls = bridge.Calls();
    ASSERT_EQ(calls.size(), c.resolve_url.empty() ? 1u : 2u) << c.name;
    if (!c.resolve_url.empty()) {
      EXPECT_EQ(calls[0].method, "resolve");
      EXPECT_EQ(json::Encode(calls[0].params),
                json::Encode(json::object{{"platform", c.platform}, {"url", c.resolve_url}, {"auth", "ck"}}))
          << c.name;
    }
    EXPECT_EQ(calls.back().method, "info");
    EXPECT_EQ(Param(calls.back().params, "roomId"), c.id) << c.name;
    EXPECT_EQ(Param(calls.back().params, "platform"), c.platform);
  }
}

TEST(BridgeChain, QualityValues) {
  struct Case {
    std::string platform, quality, sent, tag;  // `sent` as JSON
  } cases[] = {
      {"bilibili", "OD", "10000", "OD"}, {"bilibili", "bd", "10000", "BD"}, {"bilibili", "UHD", "400", "UHD"},
      {"bilibili", "HD", "250", "HD"},   {"bilibili", "SD", "150", "SD"},   {"bilibili", " ld ", "80", "LD"},
      {"douyu", "OD", "0", "OD"},        {"douyu", "BD", "0", "BD"},        {"douyu", "UHD", "2", "UHD"},
      {"douyu", "HD", "2", "HD"},        {"douyu", "SD", "3", "SD"},        {"douyu", "LD", "4", "LD"},
      {"huya", "OD", "0", "OD"},         {"huya", "UHD", "20000", "UHD"},   {"huya", "HD", "14100", "HD"},
      {"huya", "SD", "14000", "SD"},     {"huya", "LD", "null", "LD"},      {"huya", "", "null", "OD"},
      {"bilibili", "4K", "null", "4K"},
  };
  for (const auto& c : cases) {
    ScriptedBridge bridge;
    bridge.Reply("stream", json::object{{"url", "https://cdn/live.flv"}, {"onlyAudio", false}});
    std::unique_ptr<Parser> p;
    std::string room, referer;
    if (c.platform == "bilibili") {
      p = std::make_unique<BilibiliParser>(bridge.Caller());
      bridge.Reply("resolve", json::object{{"id", "7"}});
      room = "https://live.bilibili.com/7";
      referer = "https://live.bilibili.com";
    } else if (c.platform == "douyu") {
      p = std::make_unique<DouyuParser>(bridge.Caller());
      room = "7";
      referer = "https://www.douyu.com";
    } else {
      p = std::make_unique<HuyaParser>(bridge.Caller());
      room = "7";
      referer = "https://www.huya.com";
    }
    auto s = p->GetStreamURL(Context::Background(), room, c.quality, "c=1");
    ASSERT_TRUE(s) << c.platform << " " << c.quality << ": " << s.error().Text();
    const auto params = bridge.Calls().back().params;
    ASSERT_TRUE(params.contains("quality"));
    EXPECT_EQ(json::Encode(params.at("quality")), c.sent) << c.platform << " " << c.quality;
    EXPECT_EQ(s->Quality, c.tag);
    EXPECT_EQ(s->RecordURL, "https://cdn/live.flv");
    std::map<std::string, std::string> want{
        {"Cookie", "c=1"}, {"Referer", referer}, {"User-Agent", std::string(kBrowserUserAgent)}};
    EXPECT_EQ(s->Headers, want);
  }
}

class ChainFallback : public ::testing::Test {
 protected:
  bridgeChainParser Parser() {
    return bridgeChainParser(siteAdapter("chainsite", "chain.test", "https://chain.test"),
                             {{{"OD", 1}}, true, ""}, bridge_.Caller());
  }
  ScriptedBridge bridge_;
  LogCapture log_;
};

TEST_F(ChainFallback, LibraryAnswersWhenBridgeFails) {
  auto& site = FakeSite("chain.test", {.info = sites::Info{"库主播", "库标题", true, false, ""},
                                       .infos = std::vector{testsupport::Desc("https://cdn.test/l.flv", "flv", "h264")}});
  auto p = Parser();
  auto info = p.GetRoomInfo(Context::Background(), "https://chain.test/5", "");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->AnchorName, "库主播");
  EXPECT_TRUE(log_.Contains("chainsite: Ferrolink 解析房间信息失败，降级 Quarrion: 直播解析引擎（Node 桥接）不可用"));

  bridge_.Reply("resolve", json::object{{"id", "5"}});
  bridge_.Reply("stream", json::object{{"url", ""}});
  auto s = p.GetStreamURL(Context::Background(), "https://chain.test/5", "OD", "");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->RecordURL, "https://cdn.test/l.flv");
  EXPECT_EQ(s->Headers.at("Referer"), "https://chain.test");
  EXPECT_TRUE(log_.Contains("chainsite: Ferrolink 取流失败，降级 Quarrion: Ferrolink 返回空流地址"));
  EXPECT_EQ(site.created, 2);

  // When both fail, the library's error is what the caller sees.
  FakeSite("chain.test", {.info = Fail(Error::New("风控"))});
  info = p.GetRoomInfo(Context::Background(), "https://chain.test/5", "");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(), "chainsite 获取房间信息失败: 风控");
}

TEST_F(ChainFallback, BridgeAnswerWins) {
  auto& site = FakeSite("chain.test");
  bridge_.Reply("resolve", json::object{{"id", "55"}});
  bridge_.Reply("info", LiveInfo());
  auto info = Parser().GetRoomInfo(Context::Background(), "https://chain.test/5", "");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->AnchorName, "主播");
  EXPECT_EQ(info->Cover, "https://a/av.jpg");
  EXPECT_EQ(site.rooms.size(), 0u);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(ChainFallback, EndedContextSkipsLibrary) {
  auto& site = FakeSite("chain.test");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto p = Parser();
  auto info = p.GetRoomInfo(ctx, "https://chain.test/5", "");
  ASSERT_FALSE(info);
  EXPECT_TRUE(Is(info.error(), ErrCanceled));
  bridge_.FailWith("resolve", Error::WrapPrefix("桥接调用超时: ", ErrDeadlineExceeded));
  auto s = p.GetStreamURL(Context::Background(), "https://chain.test/5", "OD", "");
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrDeadlineExceeded));
  EXPECT_EQ(site.rooms.size(), 0u);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST(XhsParser, BridgeOnly) {
  ScriptedBridge bridge;
  bridge.Reply("resolve", json::object{{"id", "u-1"}});
  bridge.Reply("info", LiveInfo());
  bridge.Reply("stream", json::object{{"url", "https://xhs.cdn/l.flv"}});
  XhsParser p(bridge.Caller());
  auto bg = Context::Background();
  ASSERT_TRUE(p.GetRoomInfo(bg, " http://xhslink.com/a/b ", "c"));
  auto s = p.GetStreamURL(bg, " http://xhslink.com/a/b ", "HD", "c");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(bridge.Methods(), (std::vector<std::string>{"resolve", "info", "resolve", "stream"}));
  auto calls = bridge.Calls();
  EXPECT_EQ(Param(calls[0].params, "url"), "http://xhslink.com/a/b");
  EXPECT_EQ(json::Encode(calls[3].params), R"({"platform":"xhs","roomId":"u-1","auth":"c"})");
  EXPECT_EQ(s->Quality, "OD");
  std::map<std::string, std::string> want{
      {"Cookie", "c"}, {"Referer", "https://www.xiaohongshu.com/"}, {"User-Agent", std::string(kBrowserUserAgent)}};
  EXPECT_EQ(s->Headers, want);

  bridge.Reply("resolve", json::object{{"id", ""}});
  auto info = p.GetRoomInfo(bg, "https://www.xiaohongshu.com/user/profile/1", "");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(), "Ferrolink 未能解析小红书直播间地址");

  // No fallback: the bridge's own error is the answer.
  ScriptedBridge down;
  XhsParser unavailable(down.Caller());
  s = unavailable.GetStreamURL(bg, "http://xhslink.com/a/b", "OD", "");
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), nodebridge::ErrBridgeUnavailable));
}

}  // namespace
