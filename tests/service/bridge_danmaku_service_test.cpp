// The bridge danmaku source against a fake bridge run by the real node: how rooms are
// resolved per platform, what the consumer sees while the source retries, and when it stops.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "service/bridge_danmaku_service.hpp"

using namespace skyvane;
using namespace skyvane::service;
using namespace std::chrono_literals;
using danmaku::DanmakuEvent;
namespace bj = boost::json;
namespace nodebridge = skyvane::live::nodebridge;

namespace {

bj::object Obj(std::string_view text) { return json::Decode(text)->as_object(); }

// Events as the consumer receives them, with a bounded wait for more.
class Collected {
 public:
  danmaku::EmitFunc Emit() {
    return [this](DanmakuEvent ev) {
      std::lock_guard lk(mu_);
      events_.push_back(std::move(ev));
      cv_.notify_all();
    };
  }
  bool WaitFor(const std::function<bool(const std::vector<DanmakuEvent>&)>& pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 15s, [&] { return pred(events_); });
  }
  std::vector<DanmakuEvent> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DanmakuEvent> events_;
};

int CountSystem(const std::vector<DanmakuEvent>& evs, std::string_view prefix) {
  int n = 0;
  for (const auto& e : evs) n += e.Type == "system" && e.Message.starts_with(prefix);
  return n;
}

class BridgeDanmakuServiceTest : public ::testing::Test {
 protected:
  void Start(bj::object scenario) {
    svc.reset();
    client.reset();
    fake = std::make_unique<fakes::FakeNodeBridge>(std::move(scenario));
    nodebridge::ClientOptions o;
    o.resolve_node = fake->Resolver();
    o.script = "// bridge under test\n";
    o.script_dir = fake->Dir() / "scripts";
    client = std::make_unique<nodebridge::Client>(std::move(o));
    svc = std::make_unique<BridgeDanmakuService>(client.get(), BridgeDanmakuService::Options{.retry_delay = 20ms});
  }

  // Runs the source on its own thread until `until` holds for the events, then cancels it.
  Result<void> RunUntil(std::string_view platform, std::string_view room, Collected& got,
                        const std::function<bool(const std::vector<DanmakuEvent>&)>& until) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    Result<void> r;
    std::thread t([&, ctx = ctx] { r = svc->RunDanmaku(ctx, platform, room, "SESSDATA=1", got.Emit()); });
    EXPECT_TRUE(got.WaitFor(until));
    cancel();
    t.join();
    return r;
  }

  // Methods and parameters of the requests the fake saw, "danmakuStop" left out.
  std::vector<bj::object> Calls() {
    std::vector<bj::object> out;
    for (auto& r : fake->Requests()) {
      if (r.at("method").as_string() != "danmakuStop") out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<fakes::FakeNodeBridge> fake;
  std::unique_ptr<nodebridge::Client> client;
  std::unique_ptr<BridgeDanmakuService> svc;
};

TEST(BridgeDanmakuHelpers, SupportsAddressesAndMapping) {
  for (auto p : {"douyin", " Bilibili ", "DOUYU", "huya"}) EXPECT_TRUE(BridgeDanmakuService::Supports(p)) << p;
  for (auto p : {"kuaishou", "", "xhs"}) EXPECT_FALSE(BridgeDanmakuService::Supports(p)) << p;
  for (auto r : {"https://live.bilibili.com/1", "www.douyu.com/2", "v.douyin.cn/x"}) EXPECT_TRUE(looksLikeLiveURL(r));
  for (auto r : {"123456", "douyu.com", "abc/def"}) EXPECT_FALSE(looksLikeLiveURL(r));

  bridgeTarget t{"88", "99", {}};
  t.info.owner = "主播";
  t.info.title = "标题";
  t.info.avatar = "http://a/1.png";
  nodebridge::DanmakuMessage m{.type = "", .ts = 0, .user = "甲", .content = "hi", .count = 3, .method = "M"};
  auto before = std::time(nullptr);
  auto ev = toBridgeDanmakuEvent(m, t);
  EXPECT_EQ(ev.Type, "other");
  EXPECT_GE(ev.TS, before);
  EXPECT_LE(ev.TS, std::time(nullptr));
  EXPECT_EQ(danmaku::EncodeEvent(ev),
            R"({"type":"other","method":"M","user":"甲","content":"hi","count":3,)"
            R"("room":{"id":"88","name":"主播","title":"标题","avatar":"http://a/1.png"},"ts":)" +
                std::to_string(ev.TS) + "}");
  m.type = "gift";
  m.ts = 1700000000;
  EXPECT_EQ(toBridgeDanmakuEvent(m, t).TS, 1700000000);
  EXPECT_EQ(toBridgeDanmakuEvent(m, t).Type, "gift");

  auto sys = systemEvent("x");
  EXPECT_EQ(danmaku::EncodeEvent(sys), R"({"type":"system","room":{},"message":"x","ts":)" + std::to_string(sys.TS) + "}");
}

TEST_F(BridgeDanmakuServiceTest, InputErrorsComeBeforeAnyEvent) {
  Start({});
  struct Case {
    const char* platform;
    const char* room;
    const char* message;
  } cases[] = {
      {"kuaishou", "1", "暂不支持该平台弹幕: kuaishou"},
      {" HUYA ", "  ", "room 不能为空，请传直播间标识或链接"},
  };
  for (const auto& c : cases) {
    Collected got;
    auto r = svc->RunDanmaku(Context::Background(), c.platform, c.room, "", got.Emit());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.message);
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
    EXPECT_TRUE(got.Events().empty());
  }
  EXPECT_TRUE(fake->Starts().empty());
}

TEST_F(BridgeDanmakuServiceTest, RoomsResolvePerPlatform) {
  // "info" echoes its parameters, so the room key it was asked about becomes the room id.
  const char* echo = R"({"answers": {"resolve": {"result": {"id": "r5050"}}, "info": {"echo": true}},
      "danmaku": {"events": [{"type": "chat", "content": "hi", "user": "甲"}], "closed": true}})";
  const char* douyin = R"({"answers": {"resolve": {"result": {"id": "r42"}},
      "info": {"result": {"roomId": "42", "living": true, "owner": "主播", "liveId": "live-1"}}},
      "danmaku": {"events": [{"type": "chat", "content": "hi", "user": "甲"}], "closed": true}})";
  struct Case {
    const char* platform;
    const char* room;
    const char* scenario;
    const char* resolve_url;  // nullptr: straight to "info"
    const char* info_room;
    const char* subscribed;
    const char* room_id;  // of the events
  } cases[] = {
      {"bilibili", "5050", echo, "https://live.bilibili.com/5050", "r5050", "r5050", "r5050"},
      {"douyu", "9999", echo, nullptr, "9999", "9999", "9999"},
      {" HUYA", " 777 ", echo, nullptr, "777", "777", "777"},
      {"douyu", "https://www.douyu.com/9999", echo, "https://www.douyu.com/9999", "r5050", "r5050", "r5050"},
      {"douyin", "https://live.douyin.com/42", douyin, "https://live.douyin.com/42", "r42", "live-1", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.room);
    Start(Obj(c.scenario));
    Collected got;
    auto r = RunUntil(c.platform, c.room, got, [](const auto& evs) {
      return CountSystem(evs, "上游弹幕连接已断开（未开播/下播/网络波动），20ms后自动重连") >= 1;
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled));

    std::string platform = ToLowerASCII(TrimSpace(c.platform));
    auto calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    std::size_t i = 0;
    if (c.resolve_url != nullptr) {
      EXPECT_EQ(calls[0].at("method").as_string(), "resolve");
      EXPECT_EQ(json::Encode(calls[0].at("params")),
                json::Encode(bj::object{{"platform", platform}, {"url", c.resolve_url}, {"auth", "SESSDATA=1"}}));
      i = 1;
    }
    ASSERT_GE(calls.size(), i + 2);
    EXPECT_EQ(calls[i].at("method").as_string(), "info");
    EXPECT_EQ(json::Encode(calls[i].at("params")),
              json::Encode(bj::object{{"platform", platform}, {"roomId", c.info_room}, {"auth", "SESSDATA=1"}}));
    EXPECT_EQ(calls[i + 1].at("method").as_string(), "danmakuStart");
    EXPECT_EQ(calls[i + 1].at("params").at("roomId").as_string(), c.subscribed);

    auto evs = got.Events();
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs[0].Type, "status");
    EXPECT_EQ(evs[0].Room.ID, c.room_id);
    EXPECT_EQ(evs[1].Type, "chat");
    EXPECT_EQ(evs[1].Content, "hi");
    EXPECT_EQ(evs[1].Room.ID, c.room_id);
    EXPECT_GT(evs[1].TS, 0);
  }
}

TEST_F(BridgeDanmakuServiceTest, StatusReportsTheRoomAndLiveFlag) {
  Start(Obj(R"({"answers": {"info": [
                 {"result": {"roomId": "66", "living": true, "owner": "主播", "title": "T", "avatar": "http://a/x.png"}},
                 {"result": {"living": false}}]},
               "danmaku": {"events": [], "closed": true}})"));
  Collected got;
  auto r = RunUntil("huya", "66", got, [](const auto& evs) {
    int status = 0;
    for (const auto& e : evs) status += e.Type == "status";
    return status >= 2;
  });
  std::vector<DanmakuEvent> status;
  for (auto& e : got.Events()) {
    if (e.Type == "status") status.push_back(e);
  }
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0].Content, "living");
  EXPECT_EQ(status[0].Count, 1u);
  EXPECT_EQ(status[0].Room.ID, "66");
  EXPECT_EQ(status[0].Room.Name, "主播");
  EXPECT_EQ(status[0].Room.Title, "T");
  EXPECT_EQ(status[0].Room.Avatar, "http://a/x.png");
  // Without a roomId in the answer the key stands for the room.
  EXPECT_EQ(status[1].Content, "not_living");
  EXPECT_EQ(status[1].Count, 0u);
  EXPECT_EQ(status[1].Room.ID, "66");
}

TEST_F(BridgeDanmakuServiceTest, FailedResolutionIsRetriedWithSystemEvents) {
  struct Case {
    const char* name;
    const char* platform;
    const char* scenario;
    const char* message;
  } cases[] = {
      {"douyin never live", "douyin", R"({"answers": {"info": {"result": {"roomId": "7001", "liveId": ""}}}})",
       "解析直播间失败，20ms后重试: 未获取到抖音弹幕房间 ID（liveId），主播可能从未开播"},
      {"resolve fails", "bilibili", R"({"answers": {"resolve": {"error": "bad room"}}})",
       "解析直播间失败，20ms后重试: 解析直播间地址失败: bad room"},
      {"resolve answers no id", "bilibili", R"({"answers": {"resolve": {"result": {"id": ""}}}})",
       "解析直播间失败，20ms后重试: 工具库未能解析直播间地址"},
      {"info fails", "douyu", R"({"answers": {"info": {"error": "no such room"}}})",
       "解析直播间失败，20ms后重试: 查询直播间信息失败: no such room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Obj(c.scenario));
    Collected got;
    auto r = RunUntil(c.platform, "7001", got, [&](const auto& evs) { return CountSystem(evs, "解析") >= 3; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled));
    for (const auto& e : got.Events()) {
      EXPECT_EQ(e.Type, "system");
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

TEST_F(BridgeDanmakuServiceTest, BridgeLostDuringTheSubscriptionIsTerminal) {
  Start(Obj(R"({"answers": {"info": {"result": {"roomId": "1", "living": true}}},
               "danmaku": {"events": [{"type": "chat", "content": "last"}, {"$exit": 3}]}})"));
  Collected got;
  auto r = svc->RunDanmaku(WithTimeout(Context::Background(), 20s).first, "douyu", "1", "", got.Emit());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "直播弹幕桥接不可用: " + nodebridge::ErrBridgeUnavailable.Text() + ": 弹幕会话期间桥接进程退出");
  EXPECT_EQ(r.error().Kind(), KindUpstream);
  auto evs = got.Events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].Type, "status");
  EXPECT_EQ(evs[1].Content, "last");
}

}  // namespace
