#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "danmaku/douyin/douyin_fixtures.hpp"
#include "fakes/fake_douyin_links.hpp"
#include "fakes/fake_douyin_push.hpp"
#include "fakes/fake_http_origin.hpp"
#include "service/douyin_live_service.hpp"

namespace skyvane::service {
namespace {

namespace dy = danmaku::douyin;

// What one fake client does: answer the status check, deliver `messages`, then either end
// with an error (an upstream disconnect) or wait for Close.
struct Attempt {
  dy::StatusAnswer status;
  std::vector<dy::WebcastMessage> messages;
  bool block_until_close = false;
  bool throws = false;  // Start throws instead of returning
};

struct Script {
  std::mutex mu;
  std::vector<Attempt> attempts;  // the last one repeats
  int built = 0;
  int disposed = 0;
  std::vector<std::string> cookies, keys, rooms;
};

class FakeClient final : public dy::LiveClient {
 public:
  FakeClient(Script& s, Attempt a) : s_(s), a_(std::move(a)) {}
  dy::StatusAnswer CheckLiveStatus(const Context&) override { return a_.status; }
  std::uint64_t SubscribeMessage(dy::MessageHandler h) override {
    std::lock_guard lock(mu_);
    handlers_[++next_] = std::move(h);
    return next_;
  }
  void Unsubscribe(std::uint64_t id) override {
    std::lock_guard lock(mu_);
    handlers_.erase(id);
  }
  Result<void> Start() override {
    if (a_.throws) throw std::runtime_error("invalid percent escape");
    for (const auto& m : a_.messages) {
      dy::ReceivedMessage rec{dy::RoomInfo{"7001", "主播甲", "标题", "av"}, m, std::chrono::system_clock::now()};
      std::map<std::uint64_t, dy::MessageHandler> hs;
      {
        std::lock_guard lock(mu_);
        hs = handlers_;
      }
      for (auto& [id, h] : hs) h(rec);
    }
    if (!a_.block_until_close) return Fail(Error::New("连接断开"));
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return {};
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void Dispose() override {
    std::lock_guard lock(s_.mu);
    ++s_.disposed;
  }

 private:
  Script& s_;
  Attempt a_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::map<std::uint64_t, dy::MessageHandler> handlers_;
  std::uint64_t next_ = 0;
};

DouyinLiveOptions FakeOptions(Script& s) {
  DouyinLiveOptions o;
  o.retry_delay = std::chrono::milliseconds(5);
  o.factory = [&s](const std::string& room, const std::string& cookie,
                   const std::string& key) -> Result<std::unique_ptr<dy::LiveClient>> {
    std::lock_guard lock(s.mu);
    if (room == "broken") return Fail(Error::New("参数错误"));
    s.cookies.push_back(cookie);
    s.keys.push_back(key);
    s.rooms.push_back(room);
    auto a = s.attempts[std::min<std::size_t>(s.built, s.attempts.size() - 1)];
    ++s.built;
    return std::unique_ptr<dy::LiveClient>(new FakeClient(s, std::move(a)));
  };
  return o;
}

dy::StatusAnswer Online() {
  dy::StatusAnswer a;
  a.Status.Code = "online";
  a.Status.Live = true;
  a.Status.RoomID = "7001";
  a.Status.AnchorName = "主播甲";
  a.Status.Title = "标题";
  return a;
}

dy::StatusAnswer Terminal(std::string code) {
  dy::StatusAnswer a;
  a.Status.Code = std::move(code);
  if (a.Status.Code == "not_found") a.Err = dy::ErrRoomNotFound;
  return a;
}

// Collects events; cancels the run once `stop_after` events arrived.
struct Collector {
  std::mutex mu;
  std::vector<danmaku::DanmakuEvent> events;
  std::size_t stop_after = 1000;
  CancelFunc cancel;
  danmaku::EmitFunc Emit() {
    return [this](danmaku::DanmakuEvent ev) {
      std::lock_guard lock(mu);
      events.push_back(std::move(ev));
      if (events.size() >= stop_after) cancel();
    };
  }
};

TEST(DouyinLiveServiceTest, RunEmitsStatusMessagesAndRetriesAfterDisconnect) {
  Script s;
  dy::pb::ChatMessage chat;
  chat.set_content("晚上好");
  chat.mutable_user()->set_nickname("观众乙");
  dy::pb::SocialMessage follow;
  follow.set_action(1);
  s.attempts = {
      Attempt{Online()},  // the validation client, never started
      Attempt{Online(),
              {{"WebcastChatMessage", chat.SerializeAsString()},
               {"WebcastGiftMessage", ""},
               {"WebcastLikeMessage", ""},
               {"WebcastMemberMessage", ""},
               {"WebcastSocialMessage", follow.SerializeAsString()},
               {"WebcastRoomStatsMessage", ""}}},
      Attempt{Online(), {}, true},
  };
  auto svc = DouyinLiveService::NewDouyinLiveService(" default-cookie ", " key ", FakeOptions(s));
  Collector col;
  auto [ctx, cancel] = WithCancel(Context::Background());
  col.cancel = cancel;
  col.stop_after = 9;  // 1 status + 6 messages + 1 system + the second status
  auto r = svc->RunDanmaku(ctx, "https://live.douyin.com/7001?from=share", "", col.Emit());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));

  std::vector<std::string> types;
  for (const auto& ev : col.events) types.push_back(ev.Type);
  EXPECT_EQ(types, (std::vector<std::string>{"status", "chat", "gift", "like", "member", "follow", "other", "system",
                                             "status"}));
  const auto& st = col.events[0];
  EXPECT_EQ(st.Content, "online");
  EXPECT_EQ(st.Count, 1u);
  EXPECT_EQ(st.Room.ID, "7001");
  EXPECT_EQ(st.Room.Name, "主播甲");
  EXPECT_EQ(col.events[1].User, "观众乙");
  EXPECT_EQ(col.events[6].Method, "WebcastRoomStatsMessage");
  EXPECT_EQ(col.events[7].Message, "上游连接已断开（未开播/主播下播/网络波动），5ms 后自动重连");
  // One validation client plus one per attempt, each disposed; the trimmed default cookie and key.
  EXPECT_EQ(s.built, 3);
  EXPECT_EQ(s.disposed, 3);
  EXPECT_EQ(s.cookies.back(), "default-cookie");
  EXPECT_EQ(s.keys.back(), "key");
}

TEST(DouyinLiveServiceTest, MissingRoomEndsAfterOneStatusEvent) {
  for (std::string code : {"not_found", "account_no_room"}) {
    SCOPED_TRACE(code);
    Script s;
    s.attempts = {Attempt{Terminal(code)}};
    auto svc = DouyinLiveService::NewDouyinLiveService("", "", FakeOptions(s));
    Collector col;
    auto r = svc->RunDanmaku(Context::Background(), "7001", "", col.Emit());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Kind(), KindUpstream);
    EXPECT_EQ(r.error().Text(), "直播间不存在（" + code + "）");
    ASSERT_EQ(col.events.size(), 1u);
    EXPECT_EQ(col.events[0].Type, "status");
    EXPECT_EQ(col.events[0].Content, code);
    EXPECT_EQ(col.events[0].Count, 0u);
  }
}

TEST(DouyinLiveServiceTest, InputErrorsComeBeforeAnyEvent) {
  Script s;
  s.attempts = {Attempt{Online()}};
  auto svc = DouyinLiveService::NewDouyinLiveService("", "", FakeOptions(s));
  Collector col;
  auto empty = svc->RunDanmaku(Context::Background(), "  ", "", col.Emit());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Kind(), KindInvalidInput);
  EXPECT_EQ(empty.error().Text(), "room 不能为空，请传直播间标识或 live.douyin.com 链接");
  auto broken = svc->RunDanmaku(Context::Background(), "broken", "", col.Emit());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Kind(), KindInvalidInput);
  EXPECT_EQ(broken.error().Text(), "创建抖音直播实例失败: 参数错误");
  auto status = svc->CheckStatus(Context::Background(), "", "");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Kind(), KindInvalidInput);
  EXPECT_TRUE(col.events.empty());
}

TEST(DouyinLiveServiceTest, CheckStatusAnswers) {
  Script s;
  dy::StatusAnswer hard;
  hard.Err = Error::New("网络不可达");
  s.attempts = {Attempt{Terminal("not_found")}, Attempt{Online()}, Attempt{hard}};  // one client per check
  auto svc = DouyinLiveService::NewDouyinLiveService("default", "", FakeOptions(s));

  auto nf = svc->CheckStatus(Context::Background(), "https://live.douyin.com/abc_1", "");
  ASSERT_TRUE(nf.has_value()) << nf.error().Text();
  EXPECT_EQ(nf->Code, "not_found");
  EXPECT_FALSE(nf->Live.has_value());
  EXPECT_EQ(nf->RoomIDOrURL, "abc_1");
  EXPECT_EQ(json::Encode(model::ToJSON(*nf)),
            R"({"code":"not_found","live":null,"room_id":"","user_unique_id":"","anchor_name":"","title":"","avatar":"","room":"abc_1"})");

  svc->SetDefaults("changed", "tk");
  auto on = svc->CheckStatus(Context::Background(), "7001", " own-cookie ");
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->Code, "online");
  EXPECT_EQ(on->Live, true);
  EXPECT_EQ(s.cookies, (std::vector<std::string>{"default", "own-cookie"}));
  EXPECT_EQ(s.keys.back(), "tk");

  auto failed = svc->CheckStatus(Context::Background(), "7001", "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Kind(), KindUpstream);
  EXPECT_EQ(failed.error().Text(), "查询抖音直播状态失败: 网络不可达");
  EXPECT_EQ(s.disposed, 3);
}

// Share texts, short links and reflow pages reach the client as the room's web_rid, through
// the resolver the service was given; links that name no room fail before any client exists.
TEST(DouyinLiveServiceTest, RoomLinksAreResolvedBeforeTheClient) {
  fakes::FakeDouyinLinks site;
  const std::string rid(fakes::FakeDouyinLinks::kWebRid);
  Script s;
  s.attempts = {Attempt{Online()}, Attempt{Online(), {}, true}};
  DouyinLiveOptions o = FakeOptions(s);
  o.links = live::douyinLinkResolver(site.Options());
  auto svc = DouyinLiveService::NewDouyinLiveService("", "", o);

  auto st = svc->CheckStatus(Context::Background(), fakes::FakeDouyinLinks::kShareText, "");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->RoomIDOrURL, rid);

  Collector col;
  auto [ctx, cancel] = WithCancel(Context::Background());
  col.cancel = cancel;
  col.stop_after = 1;
  auto r = svc->RunDanmaku(ctx, site.ReflowURL() + "?u_code=1", "", col.Emit());
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  ASSERT_EQ(col.events.size(), 1u);
  EXPECT_EQ(col.events[0].Type, "status");
  EXPECT_EQ(col.events[0].Room.ID, rid);
  EXPECT_EQ(s.rooms, (std::vector<std::string>{rid, rid, rid}));  // the check, the probe, the session

  struct Refused {
    std::string room, message;
  } refused[] = {
      {"看直播 https://v.douyin.com/userCode/ 复制此链接", "这是用户主页链接，不是直播间"},
      {"https://live.douyin.com/", "直播间地址缺少房间号"},
  };
  for (const auto& c : refused) {
    Collector none;
    auto run = svc->RunDanmaku(Context::Background(), c.room, "", none.Emit());
    ASSERT_FALSE(run) << c.room;
    EXPECT_EQ(run.error().Kind(), KindInvalidInput) << c.room;
    EXPECT_EQ(run.error().Text(), c.message) << c.room;
    EXPECT_TRUE(none.events.empty()) << c.room;
    auto check = svc->CheckStatus(Context::Background(), c.room, "");
    ASSERT_FALSE(check) << c.room;
    EXPECT_EQ(check.error().Kind(), KindInvalidInput) << c.room;
    EXPECT_EQ(check.error().Text(), c.message) << c.room;
  }
  EXPECT_EQ(s.built, 3);
}

// A short link whose request fails is asked again after the retry delay, the wait announced.
TEST(DouyinLiveServiceTest, FailedLinkRequestIsRetried) {
  fakes::FakeDouyinLinks site;  // /flakyCode/ fails once, then leads to the room
  Script s;
  s.attempts = {Attempt{Online()}, Attempt{Online(), {}, true}};
  DouyinLiveOptions o = FakeOptions(s);
  o.links = live::douyinLinkResolver(site.Options());
  auto svc = DouyinLiveService::NewDouyinLiveService("", "", o);
  Collector col;
  auto [ctx, cancel] = WithCancel(Context::Background());
  col.cancel = cancel;
  col.stop_after = 2;
  auto r = svc->RunDanmaku(ctx, "https://v.douyin.com/flakyCode/", "", col.Emit());
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  ASSERT_EQ(col.events.size(), 2u);
  EXPECT_EQ(col.events[0].Type, "system");
  EXPECT_EQ(col.events[0].Message,
            "解析抖音直播间失败，5ms 后重试: 抖音短链接没有跳转（HTTP 503）: https://v.douyin.com/flakyCode/");
  EXPECT_EQ(col.events[1].Type, "status");
  EXPECT_EQ(col.events[1].Room.ID, fakes::FakeDouyinLinks::kWebRid);
  EXPECT_EQ(site.Count("/flakyCode/"), 2);
}

// The real client under the service, against a fake web origin and push server.
TEST(DouyinLiveServiceTest, RealClientAgainstFakes) {
  fakes::FakeHttpOrigin origin([](const fakes::FakeRequest& req, fakes::FakeConn& c) {
    c.Respond(200, {{"Content-Type", "application/json"}}, testsupport::EnterRoomJSON("7001", 2));
  });
  fakes::FakeDouyinPush push;
  DouyinLiveOptions o;
  o.client.web_origin = origin.URL("");
  o.client.push_url = push.URL();
  o.retry_delay = std::chrono::milliseconds(5);
  auto svc = DouyinLiveService::NewDouyinLiveService("ttwid=t", "", o);
  dy::pb::ChatMessage chat;
  chat.set_content("你好");
  push.Send(fakes::MsgFrame(1, {{"WebcastChatMessage", chat.SerializeAsString()}}, true));
  Collector col;
  auto [ctx, cancel] = WithCancel(Context::Background());
  col.cancel = cancel;
  col.stop_after = 2;
  auto r = svc->RunDanmaku(ctx, "7001", "", col.Emit());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  ASSERT_EQ(col.events.size(), 2u);
  EXPECT_EQ(col.events[0].Type, "status");
  EXPECT_EQ(col.events[0].Room.Name, "主播甲");
  EXPECT_EQ(col.events[1].Type, "chat");
  EXPECT_EQ(col.events[1].Content, "你好");
  EXPECT_EQ(col.events[1].Room.ID, "7001");
}

// A throw inside the client's thread ends that session like a disconnect: the run reconnects
// instead of the program terminating.
TEST(DouyinLiveServiceTest, ThrowingClientEndsTheSessionAndReconnects) {
  Script s;
  s.attempts = {Attempt{Online()}, Attempt{Online(), {}, false, true}, Attempt{Online(), {}, true}};
  auto svc = DouyinLiveService::NewDouyinLiveService("", "", FakeOptions(s));
  Collector col;
  auto [ctx, cancel] = WithCancel(Context::Background());
  col.cancel = cancel;
  col.stop_after = 3;  // status, the reconnect notice, the next session's status
  auto r = svc->RunDanmaku(ctx, "7001", "", col.Emit());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  std::vector<std::string> types;
  for (const auto& ev : col.events) types.push_back(ev.Type);
  EXPECT_EQ(types, (std::vector<std::string>{"status", "system", "status"}));
  EXPECT_EQ(s.disposed, s.built);
}

}  // namespace
}  // namespace skyvane::service
