// The live danmaku WebSocket through the HTTP server: parameter and origin checks before the
// upgrade, the message stream and its ending, which source a request selects, keep-alive by
// pongs, and the outgoing queue's policy for slow clients.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "handler/danmaku_outbox.hpp"
#include "handler/live_handler.hpp"
#include "service/bridge_danmaku_service.hpp"
#include "service/danmaku_store_service.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;
using danmaku::DanmakuEvent;
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Runs the danmaku WebSocket route on a bare server, with a hand-built handler and scripted event
// sources in place of live platforms. The fixture prepares the archive store and the route, but
// each server test must call Serve, which installs the sources and only then starts listening. A
// client then reads messages until the server closes, and the test compares them with the recorded
// source calls and the files left in the archive. Source calls happen on server threads, so they
// are logged under a mutex and their ends are signalled through a gate. The last test drives the
// outgoing queue directly, without a server.
constexpr const char* kGreetingDouyin = "已连接弹幕桥（douyin），正在建立上游连接";

// A malformed message is recorded as a failure but does not stop the test; the empty object makes
// the checks that follow fail as well.
json::object Event(std::string_view line) {
  auto v = json::Decode(line);
  if (!v || !v->is_object()) {
    ADD_FAILURE() << "not an event: " << line;
    return {};
  }
  return v->as_object();
}

// A missing key and a value that is not a string both read as empty, so a comparison with a
// non-empty text fails without throwing.
std::string Str(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

class LiveDanmakuStreamTest : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    store_ = std::move(*service::DanmakuStoreService::NewDanmakuStoreService((dir_.Path() / "danmaku").string()));
    handler_ = std::make_unique<handler::LiveHandler>(nullptr, handler::LiveHandler::NewStreamClient());
    // The route looks up handler_ through the fixture on each request, so the handler has to stay
    // in place while the server runs.
    engine_.GET("/api/v1/live/danmaku", [this](net::RequestContext& c) { handler_->Danmaku(c); });
  }
  // `native` stands in for the built-in Douyin client; every call is counted.
  void Serve(handler::NativeDanmakuRunner native, handler::DanmakuStreamTimings t = {},
             const service::BridgeDanmakuService* bridge = nullptr) {
    handler::DanmakuStreamDeps deps{.bridge = bridge, .store = store_.get(), .trusted_origins = {"http://good.test"},
                                    .timings = t};
    // Without this check an empty runner would be wrapped in a callable one, and the handler could
    // not tell that the built-in client is absent.
    if (native) {
      // The runner is captured by value because Serve returns long before the first connection
      // calls it.
      deps.native = [this, native](const Context& ctx, std::string_view room, std::string_view cookie,
                                   const danmaku::EmitFunc& emit) {
        {
          // The lock covers only the logging. Some sources run for the whole connection, and
          // holding it during the run would block NativeCalls and any second stream.
          std::lock_guard lk(mu_);
          native_calls_.emplace_back(std::string(room) + "|" + std::string(cookie));
        }
        auto r = native(ctx, room, cookie, emit);
        // Opened only after the source has returned, so a test that waits on the gate can then
        // read what the source left behind.
        source_ended_.Open();
        return r;
      };
    }
    // The sources must be installed before the server starts, or an early request could meet a
    // handler without them.
    handler_->SetDanmakuStream(std::move(deps));
    Start();
  }
  // Returns a copy taken under the lock, so the caller can inspect it while streams are still
  // running.
  std::vector<std::string> NativeCalls() {
    std::lock_guard lk(mu_);
    return native_calls_;
  }
  // Every message until the server ends the stream.
  static std::vector<std::string> ReadAll(WsClient& ws) {
    // Once Read yields nothing, the close code and reason are available from LastEnd of the same
    // client.
    std::vector<std::string> out;
    while (auto m = ws.Read()) out.push_back(*m);
    return out;
  }
  // Each line is prefixed with its path relative to the archive root, for example
  // "douyin/主播/[...", so one string shows both where an event was filed and what was stored. The
  // order between files is not defined.
  std::vector<std::string> ArchiveLines() {
    std::vector<std::string> lines;
    fs::path root = dir_.Path() / "danmaku";
    // Iterating over a missing directory would throw; having no archive folder simply means no
    // lines.
    if (!fs::exists(root)) return lines;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      for (std::string l; std::getline(in, l);) lines.push_back(fs::relative(e.path(), root).string() + " " + l);
    }
    return lines;
  }

  // Declared before handler_, so it is destroyed after the handler that received a pointer to it.
  std::unique_ptr<service::DanmakuStoreService> store_;
  std::unique_ptr<handler::LiveHandler> handler_;
  std::mutex mu_;
  std::vector<std::string> native_calls_;
  Gate source_ended_;
};

TEST_F(LiveDanmakuStreamTest, RefusedBeforeTheUpgrade) {
  Serve([](const Context& ctx, auto, auto, const auto&) -> Result<void> {
    // Blocks until the connection's context is cancelled, so an accepted stream stays open until
    // its client leaves.
    ctx.Wait();
    return Fail(*ctx.Err());
  });
  struct Case {
    const char* target;
    const char* origin;
    int status;
    int code;  // 0: not an envelope
    const char* message;
  } cases[] = {
      {"/api/v1/live/danmaku?platform=bilibili", "", 400, 4000, "room 参数不能为空"},
      {"/api/v1/live/danmaku?room=%20%20", "", 400, 4000, "room 参数不能为空"},
      {"/api/v1/live/danmaku?platform=kuaishou&room=1", "", 400, 4001,
       "弹幕桥支持的平台: douyin/bilibili/douyu/huya，当前: kuaishou"},
      {"/api/v1/live/danmaku?platform=&room=1", "", 400, 4001, "弹幕桥支持的平台: douyin/bilibili/douyu/huya，当前: "},
      {"/api/v1/live/danmaku?room=1&engine=native", "http://evil.test", 403, 0, nullptr},
      {"/api/v1/live/danmaku?room=1&engine=native", "http://good.test.evil", 403, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + std::string(" ") + c.origin);
    WsClient ws;
    std::vector<std::pair<std::string, std::string>> h;
    if (*c.origin) h.emplace_back("Origin", c.origin);
    auto hs = ws.Open(server_->Port(), c.target, h);
    EXPECT_FALSE(hs.ok);
    EXPECT_EQ(hs.status, c.status);
    // The origin refusals are expected to carry only a status, so their body is not parsed as an
    // envelope.
    if (c.code != 0) {
      auto body = Event(hs.body);
      EXPECT_EQ(body["code"], c.code);
      EXPECT_EQ(Str(body, "message"), c.message);
    }
  }
  // None of the refused requests may have started a source.
  EXPECT_TRUE(NativeCalls().empty());

  // A trusted origin, and no origin at all, are let in.
  for (const char* origin : {"http://good.test", ""}) {
    WsClient ws;
    std::vector<std::pair<std::string, std::string>> h;
    if (*origin) h.emplace_back("Origin", origin);
    auto hs = ws.Open(server_->Port(), "/api/v1/live/danmaku?room=1&engine=native", h);
    EXPECT_TRUE(hs.ok) << hs.error;
    EXPECT_EQ(hs.status, 101);
    ws.Close();
  }
}

TEST_F(LiveDanmakuStreamTest, SourceErrorEndsWithErrorEventThenBye) {
  // The script sends a status, then a chat, then fails. With the greeting in front and the failure
  // reported at the end, that makes the four messages counted below.
  Serve([](const Context&, std::string_view, std::string_view, const danmaku::EmitFunc& emit) -> Result<void> {
    DanmakuEvent status;
    status.Type = "status";
    status.Content = "not_found";
    emit(status);
    DanmakuEvent chat;
    chat.Type = "chat";
    chat.User = "甲";
    chat.Content = "<hi> & bye";
    chat.Room.Name = "主播";
    emit(chat);
    return Fail(Error::Kinded(KindUpstream, "直播间不存在（not_found）"));
  });
  WsClient ws;
  // Platform and room are padded with encoded blanks, and platform and engine use mixed case, to
  // show that all of it is normalised. The cookie comes both as a query parameter and as a header,
  // and the header must win.
  auto hs = ws.Open(server_->Port(), "/api/v1/live/danmaku?platform=%20DouYin%20&room=%20https://live.douyin.com/7%20"
                                     "&engine=Native&cookie=q",
                    {{"X-Live-Cookie", " header-cookie "}});
  ASSERT_TRUE(hs.ok) << hs.error;
  auto msgs = ReadAll(ws);
  EXPECT_TRUE(ws.LastEnd().closed) << ws.LastEnd().error;
  // Even a failed source ends with a normal close; the client learns of the failure from the error
  // event before it.
  EXPECT_EQ(ws.LastEnd().code, 1000);
  EXPECT_EQ(ws.LastEnd().reason, "bye");

  ASSERT_EQ(msgs.size(), 4u);
  for (const auto& m : msgs) EXPECT_TRUE(m.ends_with("}\n")) << m;
  auto greeting = Event(msgs[0]);
  EXPECT_EQ(Str(greeting, "type"), "system");
  EXPECT_EQ(Str(greeting, "message"), kGreetingDouyin);
  EXPECT_GT(greeting["ts"].to_number<std::int64_t>(), 0);
  EXPECT_EQ(Str(Event(msgs[1]), "type"), "status");
  // HTML-safe escapes on the wire; ts 0 is stamped.
  EXPECT_NE(msgs[2].find(R"("content":"\u003chi\u003e \u0026 bye")"), std::string::npos) << msgs[2];
  EXPECT_GT(Event(msgs[2])["ts"].to_number<std::int64_t>(), 0);
  auto err = Event(msgs[3]);
  EXPECT_EQ(Str(err, "type"), "error");
  EXPECT_EQ(Str(err, "message"), "直播间不存在（not_found）");

  // The source ran exactly once, with the trimmed room link and the trimmed header cookie.
  EXPECT_EQ(NativeCalls(), std::vector<std::string>{"https://live.douyin.com/7|header-cookie"});
  // Only the chat is archived: notices before it have no anchor, the error is for the client.
  auto lines = ArchiveLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("douyin/主播/[")) << lines[0];
  EXPECT_NE(lines[0].find(R"("type":"chat")"), std::string::npos);
}

TEST_F(LiveDanmakuStreamTest, EngineSelectsTheSource) {
  // Declared outside the try block because the bridge client below uses its resolver and folder
  // for the rest of the test.
  std::unique_ptr<fakes::FakeNodeBridge> fake;
  try {
    fake = std::make_unique<fakes::FakeNodeBridge>(
        json::Decode(R"({"answers": {"resolve": {"result": {"id": "55"}},
                                     "info": {"result": {"roomId": "55", "living": true, "owner": "B主播"}}},
                         "danmaku": {"events": [{"type": "gift", "gift_name": "辣条", "count": 2}, {"$exit": 4}]}})")
            ->as_object());
  } catch (const std::exception& e) {
    // If the fake bridge cannot be set up on this machine, the test is skipped and not reported as
    // a failure.
    GTEST_SKIP() << e.what();
  }
  live::nodebridge::ClientOptions o;
  o.resolve_node = fake->Resolver();
  o.script = "// bridge\n";
  o.script_dir = fake->Dir() / "scripts";
  live::nodebridge::Client client(std::move(o));
  // The service is given a pointer to client, so it is declared after it and destroyed before it.
  // The short retry delay keeps the scripted bridge exit from slowing the test.
  service::BridgeDanmakuService bridge(&client, {.retry_delay = 10ms});
  Serve([](const Context&, auto, auto, const auto&) -> Result<void> { return Fail(Error::New("native ran")); }, {},
        &bridge);

  struct Case {
    const char* query;
    std::vector<std::string> types;
    const char* last_message;
  } cases[] = {
      {"platform=douyin&engine=NATIVE&room=9", {"system", "error"}, "native ran"},
      {"platform=bilibili&engine=native&room=55",
       {"system", "status", "gift", "error"},
       "直播弹幕桥接不可用: 直播解析引擎（Node 桥接）不可用: 弹幕会话期间桥接进程退出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    WsClient ws;
    ASSERT_TRUE(ws.Open(server_->Port(), std::string("/api/v1/live/danmaku?") + c.query).ok);
    std::vector<std::string> types;
    std::string last;
    for (const auto& m : ReadAll(ws)) {
      auto ev = Event(m);
      types.push_back(Str(ev, "type"));
      // Overwritten by each message, so after the loop it holds the text of the closing error
      // event.
      last = Str(ev, "message");
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(last, c.last_message);
    EXPECT_EQ(ws.LastEnd().reason, "bye");
  }
  // Two streams asked for the native engine but only the douyin one reached it; for bilibili the
  // bridge is used regardless of the engine parameter.
  EXPECT_EQ(NativeCalls().size(), 1u);
  // The bridge's events were archived under the anchor it reported.
  bool archived = false;
  for (const auto& l : ArchiveLines()) archived = archived || l.starts_with("bilibili/B主播/");
  EXPECT_TRUE(archived);
}

TEST_F(LiveDanmakuStreamTest, NativeEngineWithoutTheBuiltInClient) {
  // With no runner the connection is still upgraded and greeted, and the problem arrives as an
  // error event followed by a normal close.
  Serve(nullptr);
  WsClient ws;
  ASSERT_TRUE(ws.Open(server_->Port(), "/api/v1/live/danmaku?room=9&engine=native").ok);
  auto msgs = ReadAll(ws);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(Str(Event(msgs[1]), "type"), "error");
  EXPECT_NE(Str(Event(msgs[1]), "message"), "");
  EXPECT_EQ(ws.LastEnd().code, 1000);
}

TEST_F(LiveDanmakuStreamTest, OnlyPongsKeepTheConnection) {
  // Written by the source on a server thread and read by the test, hence atomic.
  std::atomic<bool> ended{false};
  Serve(
      [&](const Context& ctx, auto, auto, const danmaku::EmitFunc& emit) -> Result<void> {
        DanmakuEvent chat;
        chat.Type = "chat";
        chat.Content = "tick";
        while (ctx.Sleep(30ms)) emit(chat);
        // Reached only when Sleep reports that the context was cancelled, so the flag means the
        // server ended this source.
        ended = true;
        return Fail(*ctx.Err());
      },
      {.ping_interval = 50ms, .pong_wait = 300ms});

  // A reading client answers the pings and outlives the pong deadline many times over.
  {
    WsClient ws;
    ASSERT_TRUE(ws.Open(server_->Port(), "/api/v1/live/danmaku?room=1&engine=native").ok);
    // 1500 ms is five times the 300 ms pong deadline, so a connection that ignored pongs would be
    // dropped inside this window.
    auto until = Clock::now() + 1500ms;
    int got = 0;
    while (Clock::now() < until) {
      ASSERT_TRUE(ws.Read()) << ws.LastEnd().error;
      ++got;
    }
    // One chat every 30 ms gives about 50 in this time; asking for more than 10 leaves room for a
    // slow machine.
    EXPECT_GT(got, 10);
    EXPECT_FALSE(ended);
    ws.Close();  // the client leaving ends the source
    // Waiting for the first source to finish also keeps it from setting the flag again after the
    // reset below.
    ASSERT_TRUE(source_ended_.Wait(1));
    EXPECT_TRUE(ended);
  }
  // A client that keeps talking but never reads (so never answers a ping) is dropped.
  ended = false;
  WsClient ws;
  ASSERT_TRUE(ws.Open(server_->Port(), "/api/v1/live/danmaku?room=1&engine=native").ok);
  // The limit keeps the loop from running forever if the server never drops the client; a failed
  // write ends it too.
  auto limit = Clock::now() + 10s;
  while (!ended && Clock::now() < limit && ws.Write("still here")) std::this_thread::sleep_for(20ms);
  // The gate was already opened once by the first connection, so the second source is the second
  // opening.
  EXPECT_TRUE(source_ended_.Wait(2));
  EXPECT_TRUE(ended);
}

TEST(DanmakuOutbox, FullQueueDropsOrdinaryEventsAndGivesReportsAGrace) {
  auto ev = [](const char* type) {
    DanmakuEvent e;
    e.Type = type;
    return e;
  };
  // Nothing takes events from this queue, so the 20 ms grace always runs out.
  handler::danmakuOutbox out(20ms);
  for (std::size_t i = 0; i < handler::danmakuOutbox::kCapacity; ++i) ASSERT_TRUE(out.Offer(ev("chat")));
  // Once full, the queue refuses each of these types; status, system and error reports are refused
  // too when no room appears within the grace.
  for (const char* type : {"chat", "gift", "other", "status", "system", "error"}) EXPECT_FALSE(out.Offer(ev(type))) << type;

  // A report waits for the writer to make room.
  handler::danmakuOutbox patient(5s, 2);
  ASSERT_TRUE(patient.Offer(ev("chat")));
  ASSERT_TRUE(patient.Offer(ev("chat")));
  // Frees one slot after 50 ms, well inside the 5 s grace, so the system report offered meanwhile
  // has to wait and is then accepted.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    (void)patient.TryNext();
  });
  EXPECT_TRUE(patient.Offer(ev("system")));
  writer.join();
  // One chat left and one system report came in, so both slots are taken again and an ordinary
  // event is refused.
  EXPECT_FALSE(patient.Offer(ev("chat")));

  // After Stop the writer drains what is left, in order, then sees the end.
  patient.Stop();
  EXPECT_EQ(patient.Next(Clock::now() + 1s)->Type, "chat");
  EXPECT_EQ(patient.Next(Clock::now() + 1s)->Type, "system");
  EXPECT_FALSE(patient.Next(Clock::now() + 1s));
  EXPECT_TRUE(patient.Stopped());
}

}  // namespace
