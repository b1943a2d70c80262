// The bridge client's test rig: a client wired to a fake bridge under the real node, with
// short waits, plus helpers to capture the log and the danmaku a handler receives.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "live/nodebridge/client.hpp"

namespace skyvane::live::nodebridge::bridgetest {

using namespace std::chrono_literals;
namespace bj = boost::json;
using fakes::FakeNodeBridge;

inline constexpr std::string_view kScript = "// bridge script under test\n";
// A function: the sentinel lives in another translation unit.
inline std::string Unavailable(std::string_view detail) { return ErrBridgeUnavailable.Text() + ": " + std::string(detail); }

inline Context Within(Clock::duration d) { return WithTimeout(Context::Background(), d).first; }

inline bj::object Obj(std::string_view json_text) { return json::Decode(json_text)->as_object(); }

inline bool Alive(const bj::object& start) { return ::kill(static_cast<pid_t>(start.at("pid").to_number<int>()), 0) == 0; }

// The process log, captured while alive.
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard lk(mu_);
      lines_.clear();
    }
    // Not under mu_: the logger calls Sink under its own lock, which would invert the order.
    log::SetSink(&Sink);
  }
  ~LogCapture() { log::SetSink(nullptr); }
  int Count(std::string_view text) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  static void Sink(std::string_view line) {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  static inline std::mutex mu_;
  static inline std::vector<std::string> lines_;
};

// Danmaku a handler received, with a way to hold the handler up.
class Received {
 public:
  DanmakuHandler Handler() {
    return [this](const DanmakuMessage& m) {
      std::unique_lock lk(mu_);
      msgs_.push_back(m);
      cv_.wait(lk, [&] { return !hold_; });
    };
  }
  void Hold() {
    std::lock_guard lk(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lk(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  std::vector<DanmakuMessage> Messages() {
    std::lock_guard lk(mu_);
    return msgs_;
  }
  std::vector<std::string> Contents() {
    std::vector<std::string> out;
    for (const auto& m : Messages()) out.push_back(m.content);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DanmakuMessage> msgs_;
  bool hold_ = false;
};

struct Timing {
  Clock::duration backoff = 1h;
  Clock::duration ready = 10s;
};

class NodeBridgeClientTest : public ::testing::Test {
 protected:
  void Start(bj::object scenario, Timing t = {}) {
    fake = std::make_unique<FakeNodeBridge>(std::move(scenario));
    StartWith(fake->Resolver(), t);
  }
  void StartWith(std::function<Result<std::string>(const Context&)> resolver, Timing t = {}) {
    ClientOptions o;
    o.resolve_node = std::move(resolver);
    o.script = kScript;
    o.script_dir = ScriptDir();
    o.restart_backoff = t.backoff;
    o.ready_timeout = t.ready;
    client = std::make_unique<Client>(std::move(o));
  }
  std::filesystem::path ScriptDir() const { return fake->Dir() / "scripts"; }

  // Runs a subscription on its own thread; Join returns its result.
  struct Subscription {
    std::pair<Context, CancelFunc> ctx = WithCancel(Within(60s));
    Result<void> result;
    std::thread thread;
    Result<void> Join() {
      thread.join();
      return result;
    }
  };
  std::unique_ptr<Subscription> Subscribe(Received& got, std::string_view auth = "sessionid=1") {
    auto s = std::make_unique<Subscription>();
    s->thread = std::thread([this, s = s.get(), &got, auth = std::string(auth)] {
      s->result = client->RunDanmaku(s->ctx.first, "douyin", "7001", auth, got.Handler());
    });
    return s;
  }

  std::unique_ptr<FakeNodeBridge> fake;
  std::unique_ptr<Client> client;  // destroyed first: it kills its child
};

}  // namespace skyvane::live::nodebridge::bridgetest
