// The notification component: takes events from the watch manager and the job services,
// folds repeats, and delivers each to the channels that want it on its own worker thread,
// with a time limit per request and retries with back-off. Keeps the last notifications
// and their per-channel results for the settings screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "model/notify_event.hpp"
#include "net/http_client.hpp"
#include "notify/channel.hpp"

namespace skyvane::notify {

struct Answer;
struct Message;

struct NotifierOptions {
  std::chrono::milliseconds request_timeout{15000};
  int max_attempts = 3;
  std::chrono::milliseconds backoff{2000};  // before the second attempt; doubles after
  // How long a test send's caller waits for its result before it is told to look at the
  // history instead.
  std::chrono::milliseconds test_wait{60000};
  std::size_t queue_capacity = 256;
  std::size_t history_limit = 200;
  // Proxy settings for the HTTP channels; unset: the process environment at construction.
  std::optional<net::ProxyEnv> proxy_env;
};

// A test send's result did not come within NotifierOptions::test_wait.
extern const Error ErrTestTimedOut;

struct DeliveryResult {
  std::string Channel;
  std::string Type;
  bool OK = false;
  int Attempts = 0;
  std::string Error;  // scrubbed of the channel's secrets
};

struct HistoryEntry {
  std::string ID;
  SysTime Time{};
  std::string Event;
  std::string Title;
  std::string Body;
  std::string TaskID;
  std::string RoomURL;
  std::vector<DeliveryResult> Results;
};

json::object ToJSON(const DeliveryResult& r);
json::object ToJSON(const HistoryEntry& h);

// Shows a notification on this machine's desktop; an error says why it could not be handed
// over (its text follows "桌面通知不可用：").
using DesktopSink = std::function<Result<void>(const std::string& title, const std::string& body)>;

class Notifier : public model::NotifySink {
 public:
  explicit Notifier(NotifierOptions opts = {});
  // Stops the worker; queued events that were not sent are dropped.
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Takes new settings at once; a list that does not parse leaves no channel configured.
  void Apply(const config::NotifyConfig& cfg);

  void Notify(model::NotifyEvent ev) override;

  // Sends a test message to the named channel (enabled or not) through the worker, ahead of
  // queued events, and waits for its result until test_wait passes or `ctx` ends.
  Result<DeliveryResult> Test(const std::string& channel, const Context& ctx = Context::Background());

  std::vector<HistoryEntry> History() const;  // newest first

  // The `desktop` channels' way to the screen: set by the window while it runs, cleared (an
  // empty function) when it closes. Without one they fail at once, with no retries.
  void SetDesktopSink(DesktopSink sink);

 private:
  struct Job {
    model::NotifyEvent ev;
    std::string only;  // a test: this channel alone
    std::shared_ptr<std::promise<Result<DeliveryResult>>> done;
  };

  bool Enqueue(Job job);
  void Run(std::stop_token st);
  void Deliver(Job job);
  DeliveryResult Send(const ChannelConfig& c, const model::NotifyEvent& ev);
  Answer SendDesktop(const Message& m);
  // Whether an event like this one went out within the fold window; the caller holds cfgMu_.
  bool FoldedLocked(const model::NotifyEvent& ev, std::chrono::steady_clock::time_point now) const;
  static std::string FoldKey(const model::NotifyEvent& ev);

  const NotifierOptions opts_;
  net::HttpClient http_;
  Context life_;
  CancelFunc end_;

  mutable std::mutex cfgMu_;
  std::vector<ChannelConfig> channels_;
  std::int64_t foldSeconds_ = 300;
  std::map<std::string, std::chrono::steady_clock::time_point> lastSent_;

  std::mutex qMu_;
  std::condition_variable_any qCv_;
  std::deque<Job> queue_;

  std::mutex desktopMu_;
  std::shared_ptr<const DesktopSink> desktop_;  // null: no window

  mutable std::mutex histMu_;
  std::deque<HistoryEntry> history_;
  std::uint64_t seq_ = 0;

  std::jthread worker_;  // last: it starts after, and stops before, everything above
};

}  // namespace skyvane::notify
