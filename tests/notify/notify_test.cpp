// The notification channels against local fakes: each service's request (method, path,
// headers, body, signatures), retries, e-mail over SMTP, folding and event filters, and the
// masking of secrets.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_origin.hpp"
#include "net/http_types.hpp"
#include "notify/channel.hpp"
#include "notify/message.hpp"
#include "notify/notifier.hpp"
#include "notify/request.hpp"
#include "notify/smtp.hpp"
#include "notify/fake_smtp.hpp"

namespace skyvane::notify {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

NotifierOptions FastOptions() {
  NotifierOptions o;
  o.request_timeout = 5s;
  o.backoff = 10ms;
  o.proxy_env = net::ProxyEnv{};
  return o;
}

config::NotifyConfig Settings(const bj::array& channels, std::int64_t fold = 300) {
  return config::NotifyConfig{.FoldSeconds = fold, .Channels = {json::Encode(channels)}};
}

bj::value Body(const fakes::FakeRequest& r) {
  auto v = json::Decode(r.body);
  return v ? *v : bj::value();
}

std::string QueryParam(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  for (std::size_t i = 0; i <= rest.size();) {
    auto amp = rest.find('&', i);
    if (amp == std::string::npos) amp = rest.size();
    std::string pair = rest.substr(i, amp - i);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key) return *net::PercentDecode(pair.substr(eq + 1), false);
    i = amp + 1;
  }
  return {};
}

std::string DecodeWord(const std::string& encoded) {
  const std::string prefix = "=?UTF-8?B?";
  if (encoded.rfind(prefix, 0) != 0 || encoded.size() < prefix.size() + 2) return {};
  return Base64Decode(encoded.substr(prefix.size(), encoded.size() - prefix.size() - 2)).value_or("");
}

TEST(NotifySign, KnownVectors) {
  // Computed independently (Python hmac/base64) from each service's published recipe.
  EXPECT_EQ(DingTalkSign(1700000000000, "SECabc"), "jcUpW0QmtKduN03n4JqQ0PBosVjqnM8gU7fIIvsDmCM=");
  EXPECT_EQ(FeishuSign(1700000000, "fs-secret"), "ognpFOmraex6LA29Ao14dsiNmmjE3YO4x5e/SX8n9Bw=");
}

struct ChannelCase {
  std::string name;
  std::function<bj::object(const std::string& base)> channel;
  std::function<void(const fakes::FakeRequest&)> check;
};

TEST(NotifyChannels, EachServiceGetsItsRequestShape) {
  fakes::FakeHttpOrigin origin([](const fakes::FakeRequest& r, fakes::FakeConn& c) {
    // Each robot API's own success answer (PushPlus says 200 where the others say 0).
    c.Respond(200, {{"Content-Type", "application/json"}},
              r.target == "/send" ? R"({"code":200,"msg":"ok"})" : R"({"errcode":0,"code":0})");
  });
  const std::string base = origin.URL("");
  const Message test = Compose(model::NotifyEvent{.Event = "test"});

  std::vector<ChannelCase> cases{
      {"webhook",
       [](const std::string& b) {
         return bj::object{{"type", "webhook"}, {"url", b + "/hook?key=k1secret"}, {"headers", {{"X-Token", "abc"}}}};
       },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/hook?key=k1secret");
         EXPECT_EQ(r.Header("X-Token"), "abc");
         EXPECT_EQ(r.Header("Content-Type").rfind("application/json", 0), 0u);
         auto b = Body(r);
         EXPECT_EQ(b.at("event"), "test");
         EXPECT_EQ(b.at("title"), bj::value(test.Title));
         EXPECT_EQ(b.at("body"), bj::value(test.Body));
         EXPECT_TRUE(b.as_object().contains("time"));
         // Fields that do not apply are left out.
         EXPECT_FALSE(b.as_object().contains("task_id"));
         EXPECT_FALSE(b.as_object().contains("segments"));
       }},
      {"ntfy",
       [](const std::string& b) {
         return bj::object{{"type", "ntfy"}, {"server", b}, {"topic", "alerts"}, {"token", "tk_secret1"}};
       },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/alerts");
         EXPECT_EQ(r.Header("Authorization"), "Bearer tk_secret1");
         EXPECT_EQ(DecodeWord(r.Header("Title")), test.Title) << r.Header("Title");
         EXPECT_EQ(r.Header("Tags"), "test");
         EXPECT_EQ(r.body, test.Body);
       }},
      {"bark",
       [](const std::string& b) { return bj::object{{"type", "bark"}, {"server", b}, {"key", "barkdevice1"}}; },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/push");
         auto b = Body(r);
         EXPECT_EQ(b.at("device_key"), "barkdevice1");
         EXPECT_EQ(b.at("title"), bj::value(test.Title));
         EXPECT_EQ(b.at("body"), bj::value(test.Body));
       }},
      {"serverchan",
       [](const std::string& b) { return bj::object{{"type", "serverchan"}, {"server", b}, {"key", "SCT12345"}}; },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/SCT12345.send");
         EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
         EXPECT_EQ(QueryParam("?" + r.body, "title"), test.Title);
         EXPECT_EQ(QueryParam("?" + r.body, "desp"), test.Body);
       }},
      {"pushplus",
       [](const std::string& b) { return bj::object{{"type", "pushplus"}, {"server", b}, {"token", "pptoken1"}}; },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/send");
         auto b = Body(r);
         EXPECT_EQ(b.at("token"), "pptoken1");
         EXPECT_EQ(b.at("title"), bj::value(test.Title));
         EXPECT_EQ(b.at("content"), bj::value(test.Body));
         EXPECT_EQ(b.at("template"), "txt");
       }},
      {"dingtalk",
       [](const std::string& b) {
         return bj::object{{"type", "dingtalk"}, {"url", b + "/robot/send?access_token=dt-token1"}, {"secret", "SECabc"}};
       },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target.rfind("/robot/send?access_token=dt-token1&timestamp=", 0), 0u) << r.target;
         const std::string ts = QueryParam(r.target, "timestamp");
         ASSERT_FALSE(ts.empty());
         // Milliseconds, and the sign (URL-decoded) is the HMAC of "<ts>\n<secret>".
         EXPECT_EQ(ts.size(), 13u);
         EXPECT_EQ(QueryParam(r.target, "sign"), DingTalkSign(std::stoll(ts), "SECabc"));
         auto b = Body(r);
         EXPECT_EQ(b.at("msgtype"), "text");
         EXPECT_NE(std::string(b.at("text").at("content").as_string()).find(test.Title), std::string::npos);
       }},
      {"feishu",
       [](const std::string& b) {
         return bj::object{{"type", "feishu"},
                           {"url", b + "/open-apis/bot/v2/hook/0123456789abcdef0123456789"},
                           {"secret", "fs-secret"}};
       },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/open-apis/bot/v2/hook/0123456789abcdef0123456789");
         auto b = Body(r);
         ASSERT_TRUE(b.at("timestamp").is_string());
         const std::string ts(b.at("timestamp").as_string());
         EXPECT_EQ(ts.size(), 10u);  // seconds
         EXPECT_EQ(b.at("sign"), bj::value(FeishuSign(std::stoll(ts), "fs-secret")));
         EXPECT_EQ(b.at("msg_type"), "text");
         EXPECT_NE(std::string(b.at("content").at("text").as_string()).find(test.Body), std::string::npos);
       }},
      {"wecom",
       [](const std::string& b) { return bj::object{{"type", "wecom"}, {"url", b + "/cgi-bin/webhook/send?key=wk1"}}; },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/cgi-bin/webhook/send?key=wk1");
         auto b = Body(r);
         EXPECT_EQ(b.at("msgtype"), "text");
         EXPECT_TRUE(b.at("text").at("content").is_string());
       }},
      {"telegram",
       [](const std::string& b) {
         return bj::object{{"type", "telegram"}, {"api_base", b}, {"token", "123:ABCsecret"}, {"chat_id", "42"}};
       },
       [&](const fakes::FakeRequest& r) {
         EXPECT_EQ(r.target, "/bot123:ABCsecret/sendMessage");
         auto b = Body(r);
         EXPECT_EQ(b.at("chat_id"), "42");
         EXPECT_NE(std::string(b.at("text").as_string()).find(test.Title), std::string::npos);
       }},
  };

  bj::array channels;
  for (const auto& c : cases) {
    bj::object o = c.channel(base);
    o["name"] = c.name;
    channels.push_back(o);
  }
  Notifier n(FastOptions());
  n.Apply(Settings(channels));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = origin.Requests().size();
    auto r = n.Test(c.name);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->OK) << r->Error;
    EXPECT_EQ(r->Attempts, 1);
    auto reqs = origin.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().method, "POST");
    c.check(reqs.back());
  }
  // Each test is on record with its channel's result.
  auto history = n.History();
  ASSERT_EQ(history.size(), cases.size());
  EXPECT_EQ(history.front().Results.at(0).Channel, "telegram");
}

TEST(NotifyChannels, RetriesServerErrorsButNotClientErrors) {
  // Status 0: the connection is dropped after the request, without an answer.
  struct Case {
    std::vector<int> statuses;
    bool ok;
    int attempts;
    std::string error = "HTTP";
    std::size_t body_bytes = 2;
  } cases[] = {
      {{500, 500, 200}, true, 3},
      {{400}, false, 1},
      {{503, 503, 503, 200}, false, 3},  // gives up after three attempts
      {{200}, true, 1},
      {{0, 200}, true, 2},
      // Not followed: the message would go to a host the user did not name.
      {{302}, false, 1, "127.0.0.2"},
      // The service took the message; sending it again would deliver it twice.
      {{200}, false, 1, "too large", 2 << 20},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::size_t i = 0;
    fakes::FakeHttpOrigin origin([&](const fakes::FakeRequest&, fakes::FakeConn& conn) {
      int status;
      {
        std::lock_guard lk(mu);
        status = c.statuses[std::min(i++, c.statuses.size() - 1)];
      }
      if (status == 0) return conn.CloseAfter();
      std::string body(c.body_bytes, ' ');
      body.front() = '{';
      body.back() = '}';
      conn.Respond(status, {{"Location", "http://127.0.0.2:9/elsewhere"}}, body);
    });
    Notifier n(FastOptions());
    n.Apply(Settings(bj::array{bj::object{{"name", "h"}, {"type", "webhook"}, {"url", origin.URL("/h")}}}));
    auto r = n.Test("h");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->OK, c.ok) << c.statuses.front();
    EXPECT_EQ(r->Attempts, c.attempts) << c.statuses.front();
    EXPECT_EQ(origin.Requests().size(), static_cast<std::size_t>(c.attempts));
    if (!c.ok) {
      EXPECT_NE(r->Error.find(c.error), std::string::npos) << r->Error;
    }
  }
}

TEST(NotifyChannels, RobotErrorCodeInA200IsAFailure) {
  fakes::FakeHttpOrigin origin([](const fakes::FakeRequest&, fakes::FakeConn& c) {
    c.Respond(200, {}, R"({"errcode":310000,"errmsg":"sign not match"})");
  });
  Notifier n(FastOptions());
  n.Apply(Settings(bj::array{bj::object{{"name", "d"}, {"type", "dingtalk"}, {"url", origin.URL("/robot/send")}}}));
  auto r = n.Test("d");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Attempts, 1);
  EXPECT_NE(r->Error.find("sign not match"), std::string::npos) << r->Error;
}

TEST(NotifyEmail, PlainSendAndRefusedStartTLS) {
  notifytest::FakeSmtp smtp;
  bj::object mail{{"type", "email"}, {"host", "127.0.0.1"}, {"port", smtp.Port()}, {"from", "bot@example.com"},
                  {"to", bj::array{"me@example.com", "you@example.com"}}};
  bj::object plain = mail, tls = mail;
  plain["name"] = "plain";
  plain["security"] = "none";
  tls["name"] = "tls";
  tls["security"] = "starttls";
  tls["username"] = "bot";
  tls["password"] = "mail-password-1";
  Notifier n(FastOptions());
  n.Apply(Settings(bj::array{plain, tls}));

  auto r = n.Test("plain");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->OK) << r->Error;
  auto mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "<bot@example.com>");
  EXPECT_EQ(mails[0].rcpt, (std::vector<std::string>{"<me@example.com>", "<you@example.com>"}));
  const Message test = Compose(model::NotifyEvent{.Event = "test"});
  EXPECT_NE(mails[0].data.find("Subject: =?UTF-8?B?" + Base64Encode(test.Title) + "?="), std::string::npos)
      << mails[0].data;
  auto body_at = mails[0].data.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  std::string b64 = mails[0].data.substr(body_at + 4);
  std::erase(b64, '\r');
  std::erase(b64, '\n');
  EXPECT_EQ(Base64Decode(b64).value_or(""), test.Body);

  // The server offers no STARTTLS: the send fails at once and nothing (no password) is sent.
  auto refused = n.Test("tls");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->OK);
  EXPECT_EQ(refused->Attempts, 1);
  EXPECT_NE(refused->Error.find("STARTTLS"), std::string::npos) << refused->Error;
  EXPECT_EQ(smtp.Mails().size(), 1u);
  for (const auto& cmd : smtp.Commands()) EXPECT_EQ(cmd.find("AUTH"), std::string::npos) << cmd;
}

// A webhook receiver counting events by name.
class Receiver {
 public:
  Receiver()
      : origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
          c.Respond(200, {}, "ok");
          std::lock_guard lk(mu_);
          auto v = json::Decode(r.body);
          if (v && v->is_object() && v->as_object().contains("event")) {
            ++counts_[std::string(v->at("event").as_string())];
          }
        }) {}
  std::string URL() const { return origin_.URL("/hook"); }
  int Count(const std::string& ev) {
    std::lock_guard lk(mu_);
    return counts_[ev];
  }
  int Total() {
    std::lock_guard lk(mu_);
    int t = 0;
    for (auto& [k, v] : counts_) t += v;
    return t;
  }
  bool WaitTotal(int n) {
    for (int i = 0; i < 500; ++i) {
      if (Total() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> counts_;
  fakes::FakeHttpOrigin origin_;
};

model::NotifyEvent Room(std::string event, std::string task) {
  return model::NotifyEvent{.Event = std::move(event), .TaskID = std::move(task), .RoomURL = "https://live.example/1"};
}

TEST(NotifyDelivery, FoldsRepeatsAndFollowsEventFilters) {
  Receiver rx;
  Notifier n(FastOptions());
  n.Apply(Settings(bj::array{
      bj::object{{"name", "all"}, {"type", "webhook"}, {"url", rx.URL()}},
      bj::object{{"name", "jobs"}, {"type", "webhook"}, {"url", rx.URL()}, {"events", bj::array{"convert_done"}}},
      bj::object{{"name", "off"}, {"type", "webhook"}, {"url", rx.URL()}, {"enabled", false}},
  }));
  // A flapping room: five starts of the same task within the window send one.
  for (int i = 0; i < 5; ++i) n.Notify(Room("live_start", "t1"));
  // Another task is its own key.
  n.Notify(Room("live_start", "t2"));
  // Not a default event of the first channel, and the task did not ask for it.
  n.Notify(Room("danmaku_error", "t1"));
  // A task that asked for it.
  auto asked = Room("danmaku_error", "t3");
  asked.TaskEvents = {"danmaku_error"};
  n.Notify(asked);
  // Only the channel that lists it.
  n.Notify(model::NotifyEvent{.Event = "convert_done", .File = "a/b.mp4"});
  ASSERT_TRUE(rx.WaitTotal(3));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rx.Count("live_start"), 2);
  EXPECT_EQ(rx.Count("danmaku_error"), 0);  // "all" keeps the default three
  EXPECT_EQ(rx.Count("convert_done"), 1);
  EXPECT_EQ(rx.Total(), 3);

  // Without a window every event goes out.
  n.Apply(Settings(bj::array{bj::object{{"name", "all"}, {"type", "webhook"}, {"url", rx.URL()}}}, 0));
  for (int i = 0; i < 3; ++i) n.Notify(Room("live_end", "t1"));
  ASSERT_TRUE(rx.WaitTotal(6));
  EXPECT_EQ(rx.Count("live_end"), 3);
}

TEST(NotifyDelivery, HistoryKeepsTheLast200) {
  Receiver rx;
  NotifierOptions o = FastOptions();
  Notifier n(o);
  n.Apply(Settings(bj::array{bj::object{{"name", "all"}, {"type", "webhook"}, {"url", rx.URL()}}}, 0));
  for (int i = 0; i < 205; ++i) n.Notify(Room("live_start", "t" + std::to_string(i)));
  ASSERT_TRUE(rx.WaitTotal(205));
  for (int i = 0; i < 100 && n.History().size() < 200; ++i) std::this_thread::sleep_for(10ms);
  auto h = n.History();
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front().TaskID, "t204");
  EXPECT_EQ(h.back().TaskID, "t5");
  EXPECT_TRUE(h.front().Results.at(0).OK);
}

// A webhook receiver that holds every request until Open, recording the events in order.
class Gate {
 public:
  Gate()
      : origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
          std::unique_lock lk(mu_);
          auto v = json::Decode(r.body);
          std::string name = v && v->is_object() && v->as_object().contains("task_id")
                                 ? std::string(v->at("task_id").as_string())
                                 : "test";
          seen_.push_back(name);
          cv_.notify_all();
          cv_.wait(lk, [&] { return open_; });
          lk.unlock();
          c.Respond(200, {}, "ok");
        }) {}
  ~Gate() { Open(); }
  std::string URL() const { return origin_.URL("/hook"); }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitSeen(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::string> seen_;
  fakes::FakeHttpOrigin origin_;
};

TEST(NotifyDelivery, AnEventDroppedOnAFullQueueIsNotFolded) {
  Gate gate;
  NotifierOptions o = FastOptions();
  o.queue_capacity = 1;
  Notifier n(o);
  n.Apply(Settings(bj::array{bj::object{{"name", "all"}, {"type", "webhook"}, {"url", gate.URL()}}}));
  n.Notify(Room("live_start", "t1"));
  ASSERT_TRUE(gate.WaitSeen(1));  // the worker is busy with it
  n.Notify(Room("live_start", "t2"));  // waits in the queue
  n.Notify(Room("live_start", "t3"));  // dropped: the queue is full
  gate.Open();
  ASSERT_TRUE(gate.WaitSeen(2));
  n.Notify(Room("live_start", "t3"));
  ASSERT_TRUE(gate.WaitSeen(3));
  EXPECT_EQ(gate.Seen(), (std::vector<std::string>{"t1", "t2", "t3"}));
}

TEST(NotifyDelivery, TestSendGoesFirstAndItsCallerWaitsBounded) {
  Gate gate;
  NotifierOptions o = FastOptions();
  o.test_wait = 300ms;
  Notifier n(o);
  n.Apply(Settings(bj::array{bj::object{{"name", "all"}, {"type", "webhook"}, {"url", gate.URL()}}}));
  n.Notify(Room("live_start", "t1"));
  ASSERT_TRUE(gate.WaitSeen(1));
  n.Notify(Room("live_start", "t2"));
  // The worker is stuck on t1: the caller is told so instead of waiting it out.
  auto r = n.Test("all");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTestTimedOut)) << r.error().Text();
  // A caller that gives up (the client went away) is let go at once.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto gone = n.Test("all", ctx);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrCanceled)) << gone.error().Text();
  gate.Open();
  ASSERT_TRUE(gate.WaitSeen(4));
  // Both tests went before the event that was already waiting; the latest test first.
  EXPECT_EQ(gate.Seen(), (std::vector<std::string>{"t1", "test", "test", "t2"}));
}

TEST(NotifySettings, ParseRefusesBadChannels) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"([{"name":"a","type":"webhook"}])", "缺少 url"},
      {R"([{"name":"a","type":"pager","url":"x"}])", "类型未知"},
      {R"([{"name":"a","type":"webhook","url":"x"},{"name":"a","type":"webhook","url":"y"}])", "名称重复"},
      {R"([{"type":"webhook","url":"x"}])", "名称不能为空"},
      {R"([{"name":"a","type":"webhook","url":"x","events":["live_start","nope"]}])", "事件未知"},
      {R"([{"name":"t","type":"telegram","token":"x"}])", "缺少 chat_id"},
      {R"([{"name":"m","type":"email","host":"h","from":"f"}])", "缺少 to"},
      // Line breaks would write SMTP commands or mail headers.
      {R"([{"name":"m","type":"email","host":"h","from":"a@x\r\nRCPT TO:<z@y>","to":"b@y"}])", "from 含有控制字符"},
      {R"([{"name":"m","type":"email","host":"h","from":"a@x","to":["b@y\nBcc: z@y"]}])", "to 含有控制字符"},
      {R"([{"name":"m","type":"email","host":"h\r\nx","from":"a@x","to":"b@y"}])", "host 含有控制字符"},
      {R"([{"name":"m","type":"email","host":"h","username":"u\u007f","from":"a@x","to":"b@y"}])", "username 含有控制字符"},
      {R"([{"name":"m","type":"email","host":"h","from":"f","to":"b@y"}])", "from 不是有效的邮件地址"},
      {R"([{"name":"m","type":"email","host":"h","from":"a@x","to":"b y@z"}])", "to 不是有效的邮件地址"},
      {R"([{"name":"m","type":"email","host":"h","from":"A <a@x> <b@y>","to":"b@y"}])", "from 不是有效的邮件地址"},
  };
  for (const auto& c : cases) {
    auto r = ParseChannels(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  }
  auto ok = ParseChannels(R"([{"name":"m","type":"email","host":"h","from":"机器人 <f@x>","to":"a@x, b@y"}])");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->at(0).To, (std::vector<std::string>{"a@x", "b@y"}));
  // A display name that is not ASCII is encoded in the header; the envelope takes the address.
  const std::string mail = BuildMail(ok->at(0), Compose(model::NotifyEvent{.Event = "test"}), SysTime{});
  EXPECT_NE(mail.find("From: =?UTF-8?B?" + Base64Encode("机器人") + "?= <f@x>\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("To: a@x, b@y\r\n"), std::string::npos) << mail;
}

TEST(NotifySettings, SecretsMaskedInAnswersAndRestoredOnSave) {
  const std::string stored = json::Encode(bj::array{
      bj::object{{"name", "hook"},
                 {"type", "webhook"},
                 {"url", "https://h.example/x?key=hook-secret-1&v=2"},
                 {"headers", {{"X-Token", "header-secret-1"}}}},
      bj::object{{"name", "fs"}, {"type", "feishu"}, {"url", "https://f.example/open-apis/bot/v2/hook/feishu-hook-token-123"},
                 {"secret", "feishu-secret-1"}},
      bj::object{{"name", "tg"}, {"type", "telegram"}, {"token", "tg-token-1"}, {"chat_id", "42"}},
  });
  const std::string masked = MaskChannelsJSON(stored);
  for (const char* secret : {"hook-secret-1", "header-secret-1", "feishu-hook-token-123", "feishu-secret-1", "tg-token-1"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
  }
  EXPECT_NE(masked.find("https://h.example/x?key=******"), std::string::npos) << masked;
  EXPECT_NE(masked.find("\"chat_id\":\"42\""), std::string::npos) << masked;

  // Sent back unchanged: the stored secrets stay.
  EXPECT_EQ(json::Decode(RestoreMaskedJSON(masked, stored).value()).value(), json::Decode(stored).value());
  // A changed secret is taken; a masked one of an unknown channel is not invented.
  auto next = json::Decode(masked).value();
  next.as_array()[2].as_object()["token"] = "tg-token-2";
  next.as_array()[0].as_object()["name"] = "renamed";
  auto restored = json::Decode(RestoreMaskedJSON(json::Encode(next), stored).value()).value();
  EXPECT_EQ(restored.at(2).at("token"), "tg-token-2");
  EXPECT_EQ(restored.at(1).at("secret"), "feishu-secret-1");
  EXPECT_EQ(restored.at(0).at("headers").at("X-Token"), "******");

  // Sent back to another type or address, a masked secret is refused instead of following it.
  const std::string more = json::Encode(bj::array{
      bj::object{{"name", "hook"}, {"type", "webhook"}, {"url", "https://h.example/x?key=hook-secret-1"},
                 {"headers", {{"X-Token", "header-secret-1"}}}},
      bj::object{{"name", "tg"}, {"type", "telegram"}, {"token", "tg-token-1"}, {"chat_id", "42"},
                 {"api_base", "https://tg.example"}},
      bj::object{{"name", "nt"}, {"type", "ntfy"}, {"server", "https://me:ntfy-pass-1@n.example"},
                 {"topic", "ntfy-topic-1"}, {"token", "ntfy-token-1"}},
      bj::object{{"name", "m"}, {"type", "email"}, {"host", "smtp.example"}, {"port", 587}, {"from", "a@x"},
                 {"to", "b@y"}, {"password", "mail-pass-1"}},
  });
  const std::string more_masked = MaskChannelsJSON(more);
  for (const char* secret : {"ntfy-pass-1", "ntfy-topic-1", "me:"}) {
    EXPECT_EQ(more_masked.find(secret), std::string::npos) << secret << " in " << more_masked;
  }
  EXPECT_EQ(RestoreMaskedJSON(more_masked, more).value(), json::Encode(json::Decode(more).value()));
  struct Moved {
    std::size_t index;
    std::string key;
    bj::value value;
  } moves[] = {
      {0, "url", "https://evil.example/x?key=******"},
      {1, "api_base", "https://evil.example"},
      {1, "type", "webhook"},
      {2, "server", "https://******@evil.example"},
      {2, "server", "http://n.example"},
      {3, "host", "evil.example"},
      {3, "port", 2525},
  };
  for (const auto& mv : moves) {
    auto changed = json::Decode(more_masked).value();
    changed.as_array()[mv.index].as_object()[mv.key] = mv.value;
    auto r = RestoreMaskedJSON(json::Encode(changed), more);
    ASSERT_FALSE(r) << mv.key << " " << json::Encode(mv.value) << ": " << r.value();
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
    EXPECT_NE(r.error().Text().find("请重新输入"), std::string::npos) << r.error().Text();
  }
  // With the secrets typed again the move is taken.
  auto retyped = json::Decode(more_masked).value();
  retyped.as_array()[1].as_object()["api_base"] = "https://mirror.example";
  retyped.as_array()[1].as_object()["token"] = "tg-token-2";
  auto moved = json::Decode(RestoreMaskedJSON(json::Encode(retyped), more).value()).value();
  EXPECT_EQ(moved.at(1).at("token"), "tg-token-2");
  // The ntfy topic and the address's credentials are secrets for the texts too.
  auto ntfy = ParseChannels(more).value().at(2);
  std::string said = Scrub("POST https://me:ntfy-pass-1@n.example/ntfy-topic-1 failed", SecretsOf(ntfy));
  for (const char* secret : {"ntfy-pass-1", "ntfy-topic-1", "me:"}) {
    EXPECT_EQ(said.find(secret), std::string::npos) << secret << " in " << said;
  }

  // Texts that quote a secret, plain or URL-encoded, are scrubbed.
  auto chans = ParseChannels(stored).value();
  std::string text = Scrub("Post \"https://h.example/x?key=hook-secret-1\": refused; t=tg-token-1 " +
                               URLEncode("header-secret-1"),
                           SecretsOf(chans[0]));
  EXPECT_EQ(text.find("hook-secret-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("header-secret-1"), std::string::npos) << text;
  EXPECT_EQ(text.find(URLEncode("header-secret-1")), std::string::npos) << text;
}

// The recording disk is below its floor: a channel that lists the event hears it once per
// window, whatever the number of checks that find it so; the default three leave it out.
TEST(NotifyDesktop, ShowsThroughTheWindowsSinkAndFailsAtOnceWithout) {
  struct Shown {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> items;
  };
  auto shown = std::make_shared<Shown>();
  auto showing = [shown](const std::string& title, const std::string& body) -> Result<void> {
    std::lock_guard lk(shown->mu);
    shown->items.emplace_back(title, body);
    return {};
  };
  auto seen = [shown] {
    std::lock_guard lk(shown->mu);
    return shown->items;
  };
  auto refusing = [](const std::string&, const std::string&) -> Result<void> {
    return Fail(Error::New("未连接到会话总线（D-Bus）"));
  };
  struct Case {
    std::string name;
    DesktopSink sink;
    bool ok;
    std::string error;
  } cases[] = {
      {"window running", showing, true, ""},
      {"headless or closed", nullptr, false, "桌面通知不可用：窗口未运行"},
      {"desktop without a notification service", refusing, false, "桌面通知不可用：未连接到会话总线（D-Bus）"},
  };
  // Plenty of attempts and a long back-off: a retried failure would show in both.
  NotifierOptions opts = FastOptions();
  opts.max_attempts = 5;
  opts.backoff = 10s;
  const Message test = Compose(model::NotifyEvent{.Event = "test"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Notifier n(opts);
    // Replaced after a first one, as a window that closed leaves it (cleared).
    n.SetDesktopSink(showing);
    n.SetDesktopSink(c.sink);
    n.Apply(Settings(bj::array{bj::object{{"name", "屏幕"}, {"type", "desktop"}}}));
    auto r = n.Test("屏幕");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Type, "desktop");
    EXPECT_EQ(r->OK, c.ok);
    EXPECT_EQ(r->Attempts, 1);
    EXPECT_EQ(r->Error, c.error);
  }
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0], std::make_pair(test.Title, test.Body));

  // A task's event shows its own composed title and body.
  Notifier n(FastOptions());
  n.SetDesktopSink(showing);
  n.Apply(Settings(bj::array{bj::object{{"name", "屏幕"}, {"type", "desktop"}}}));
  auto ev = Room("live_start", "t1");
  const Message want = Compose(ev);
  n.Notify(ev);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (n.History().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(n.History().size(), 1u);
  EXPECT_TRUE(n.History()[0].Results.at(0).OK);
  EXPECT_EQ(seen().back(), std::make_pair(want.Title, want.Body));
}

TEST(NotifyDelivery, DiskLowReachesChannelsThatListItFolded) {
  Receiver rx;
  Notifier n(FastOptions());
  n.Apply(Settings(bj::array{
      bj::object{{"name", "disk"}, {"type", "webhook"}, {"url", rx.URL()}, {"events", bj::array{"disk_low"}}},
      bj::object{{"name", "all"}, {"type", "webhook"}, {"url", rx.URL()}},
  }));
  for (int i = 0; i < 3; ++i) {
    n.Notify(model::NotifyEvent{.Event = "disk_low", .Dir = "/data/records", .Error = "磁盘剩余空间不足",
                                .FreeBytes = 512LL << 20, .MinFreeBytes = 1LL << 30});
  }
  ASSERT_TRUE(rx.WaitTotal(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rx.Count("disk_low"), 1);
  EXPECT_EQ(rx.Total(), 1);
}

TEST(NotifyMessage, DiskLowNamesFreeAndRequiredSpace) {
  model::NotifyEvent ev{.Event = "disk_low", .Dir = "/data/records",
                        .Error = "磁盘剩余空间不足（剩余 512.0 MB，至少需要 1.0 GB）"};
  ev.FreeBytes = 512LL << 20;
  ev.MinFreeBytes = 1LL << 30;
  Message m = Compose(ev);
  EXPECT_EQ(m.Title, "录制磁盘空间不足（剩余 512.0 MB）");
  EXPECT_NE(m.Body.find("剩余 512.0 MB，至少需要 1.0 GB"), std::string::npos) << m.Body;
  EXPECT_NE(m.Body.find("录制目录: /data/records"), std::string::npos) << m.Body;
  auto p = WebhookPayload(ev, m);
  EXPECT_EQ(p.at("free_bytes"), 512LL << 20);
  EXPECT_EQ(p.at("min_free_bytes"), 1LL << 30);
  EXPECT_EQ(p.at("dir"), "/data/records");
  // Other events carry no disk figures.
  EXPECT_FALSE(WebhookPayload(model::NotifyEvent{.Event = "test"}, m).contains("free_bytes"));
  auto ok = ParseChannels(R"([{"name":"a","type":"webhook","url":"x","events":["disk_low"]}])");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->at(0).Wants("disk_low"));
}

TEST(NotifyMessage, LiveEndListsWhatWasRecorded) {
  model::NotifyEvent ev{.Event = "live_end", .TaskID = "t", .Platform = "douyin", .RoomURL = "https://r",
                        .Anchor = "主播"};
  ev.Segments = {{"douyin/主播/a.flv", 1024 * 1024, 3600}, {"douyin/主播/b.flv", 1024 * 1024, 61}};
  ev.Dir = "douyin/主播";
  Message m = Compose(ev);
  EXPECT_EQ(m.Title, "主播 下播了");
  EXPECT_NE(m.Body.find("本场录制 2 个分段，共 1小时1分1秒，2.0 MB"), std::string::npos) << m.Body;
  EXPECT_NE(m.Body.find("douyin/主播/b.flv"), std::string::npos);
  auto p = WebhookPayload(ev, m);
  EXPECT_EQ(p.at("segments").as_array().size(), 2u);
  EXPECT_EQ(p.at("segments").at(0).at("path"), "douyin/主播/a.flv");
  EXPECT_EQ(p.at("total_duration"), 3661);
  EXPECT_EQ(p.at("anchor"), "主播");
  EXPECT_FALSE(p.contains("room_title"));
}

}  // namespace
}  // namespace skyvane::notify
