#include "notify/notifier.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/unreachable.hpp"
#include "notify/message.hpp"
#include "notify/request.hpp"
#include "notify/smtp.hpp"

namespace skyvane::notify {

namespace {

net::ClientOptions ClientOptionsFor(const NotifierOptions& o) {
  net::ClientOptions c;
  c.timeout = o.request_timeout;
  c.response_header_timeout = o.request_timeout;
  c.connect_timeout = std::min<std::chrono::milliseconds>(o.request_timeout, std::chrono::milliseconds(10000));
  c.user_agent = "Skyvane-Notify/1.0";
  c.max_body_bytes = 1 << 20;
  c.proxy_env = o.proxy_env;
  // A redirect would carry the message (and a key in its address or headers) to a host the
  // user did not name.
  c.follow_redirects = false;
  return c;
}

// The host part of an absolute address; empty for a relative one.
std::string HostOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// A failure worth another attempt: the service was not reached, the exchange broke off or
// ran out of time. Anything else (a refused address, an answer too large to read, which
// means the service took the message) would fail, or be delivered, again the same way.
Verdict RequestFailure(const Error& err) {
  if (Is(err, net::ErrUnreachable) || Is(err, net::ErrExchangeBroken) || Is(err, net::ErrReadTimeout) ||
      Is(err, ErrDeadlineExceeded)) {
    return Verdict::Retry;
  }
  return Verdict::Fail;
}

// A watch task's own event choice; events of no task are not filtered here.
bool TaskWants(const model::NotifyEvent& ev) {
  if (ev.Event == model::kEventTest || ev.TaskID.empty()) return true;
  if (ev.TaskEvents.empty()) return DefaultEvent(ev.Event);
  return std::find(ev.TaskEvents.begin(), ev.TaskEvents.end(), ev.Event) != ev.TaskEvents.end();
}

}  // namespace

const Error ErrTestTimedOut = Error::New("测试通知等待超时，请稍后在通知记录中查看结果");

json::object ToJSON(const DeliveryResult& r) {
  json::object o{{"channel", r.Channel}, {"type", r.Type}, {"ok", r.OK}, {"attempts", r.Attempts}};
  if (!r.Error.empty()) o["error"] = r.Error;
  return o;
}

json::object ToJSON(const HistoryEntry& h) {
  json::object o{{"id", h.ID}, {"time", FormatRFC3339Nano(h.Time)}, {"event", h.Event},
                 {"title", h.Title}, {"body", h.Body}};
  if (!h.TaskID.empty()) o["task_id"] = h.TaskID;
  if (!h.RoomURL.empty()) o["room_url"] = h.RoomURL;
  json::array results;
  for (const auto& r : h.Results) results.push_back(ToJSON(r));
  o["results"] = std::move(results);
  return o;
}

Notifier::Notifier(NotifierOptions opts) : opts_(std::move(opts)), http_(ClientOptionsFor(opts_)) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  life_ = ctx;
  end_ = cancel;
  worker_ = std::jthread([this](std::stop_token st) { Run(st); });
}

Notifier::~Notifier() {
  end_();
  worker_.request_stop();
  qCv_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Tests waiting on a result that will not come get an answer instead of hanging.
  for (auto& job : queue_) {
    if (job.done) job.done->set_value(Fail(Error::New("通知服务已停止")));
  }
}

void Notifier::Apply(const config::NotifyConfig& cfg) {
  auto parsed = ParseChannels(cfg.Channels.Text);
  std::lock_guard lk(cfgMu_);
  if (!parsed) {
    log::Printf("notify: 通知渠道配置无效，已停用全部渠道: {}", parsed.error().Text());
    channels_.clear();
  } else {
    channels_ = std::move(*parsed);
  }
  foldSeconds_ = std::max<std::int64_t>(cfg.FoldSeconds, 0);
}

std::string Notifier::FoldKey(const model::NotifyEvent& ev) {
  return ev.Event + "\n" + (ev.TaskID.empty() ? ev.RoomURL : ev.TaskID) + "\n" + ev.File;
}

bool Notifier::FoldedLocked(const model::NotifyEvent& ev, std::chrono::steady_clock::time_point now) const {
  auto it = lastSent_.find(FoldKey(ev));
  return it != lastSent_.end() && now - it->second < std::chrono::seconds(foldSeconds_);
}

void Notifier::Notify(model::NotifyEvent ev) {
  if (ev.Time == SysTime{}) ev.Time = std::chrono::system_clock::now();
  if (!TaskWants(ev)) return;
  const auto now = std::chrono::steady_clock::now();
  // Held across the enqueue so that two repeats cannot both pass the window check.
  std::lock_guard lk(cfgMu_);
  const bool anyone = std::any_of(channels_.begin(), channels_.end(),
                                  [&](const ChannelConfig& c) { return c.Enabled && c.Wants(ev.Event); });
  if (!anyone || FoldedLocked(ev, now)) return;
  std::string key = FoldKey(ev);
  std::string event = ev.Event;
  if (!Enqueue(Job{std::move(ev), {}, nullptr})) {
    // Not counted as sent: a repeat after the queue drains still goes out.
    log::Printf("notify: 通知队列已满，丢弃事件 {}", event);
    return;
  }
  lastSent_[key] = now;
  // Forget keys long past their window so the map stays small.
  if (lastSent_.size() > 1024) {
    std::erase_if(lastSent_, [&](const auto& kv) { return now - kv.second >= std::chrono::seconds(foldSeconds_); });
  }
}

Result<DeliveryResult> Notifier::Test(const std::string& channel, const Context& ctx) {
  {
    std::lock_guard lk(cfgMu_);
    if (std::none_of(channels_.begin(), channels_.end(), [&](const ChannelConfig& c) { return c.Name == channel; })) {
      return Fail(Error::Kinded(KindInvalidInput, "通知渠道不存在: " + channel));
    }
  }
  auto done = std::make_shared<std::promise<Result<DeliveryResult>>>();
  auto fut = done->get_future();
  model::NotifyEvent ev{.Event = std::string(model::kEventTest), .Time = std::chrono::system_clock::now()};
  if (!Enqueue(Job{std::move(ev), channel, done})) return Fail(Error::New("通知队列已满，请稍后再试"));
  // A service that keeps timing out, retried with back-off, can take minutes: the caller is
  // not held that long, and the result still lands in the history.
  const auto deadline = std::chrono::steady_clock::now() + opts_.test_wait;
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (ctx.Done()) return Fail(ctx.Err().value_or(ErrCanceled));
    if (std::chrono::steady_clock::now() >= deadline) return Fail(ErrTestTimedOut);
  }
  return fut.get();
}

bool Notifier::Enqueue(Job job) {
  {
    std::lock_guard lk(qMu_);
    if (queue_.size() >= opts_.queue_capacity) return false;
    // Someone is waiting on a test: it goes before the events already waiting.
    if (job.done) {
      queue_.push_front(std::move(job));
    } else {
      queue_.push_back(std::move(job));
    }
  }
  qCv_.notify_one();
  return true;
}

void Notifier::Run(std::stop_token st) {
  for (;;) {
    Job job;
    {
      std::unique_lock lk(qMu_);
      if (!qCv_.wait(lk, st, [&] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Deliver(std::move(job));
  }
}

void Notifier::Deliver(Job job) {
  std::vector<ChannelConfig> targets;
  {
    std::lock_guard lk(cfgMu_);
    for (const auto& c : channels_) {
      if (!job.only.empty() ? c.Name == job.only : (c.Enabled && c.Wants(job.ev.Event))) targets.push_back(c);
    }
  }
  Message m = Compose(job.ev);
  HistoryEntry h{.Time = job.ev.Time,
                 .Event = job.ev.Event,
                 .Title = m.Title,
                 .Body = m.Body,
                 .TaskID = job.ev.TaskID,
                 .RoomURL = job.ev.RoomURL};
  for (const auto& c : targets) {
    if (life_.Done()) break;
    h.Results.push_back(Send(c, job.ev));
  }
  std::optional<DeliveryResult> first;
  if (!h.Results.empty()) {
    first = h.Results.front();
    // On record before the test's caller hears the result.
    std::lock_guard lk(histMu_);
    h.ID = fmt::format("{}", ++seq_);
    history_.push_front(std::move(h));
    while (history_.size() > opts_.history_limit) history_.pop_back();
  }
  if (job.done) {
    if (first) {
      job.done->set_value(*first);
    } else if (life_.Done()) {
      job.done->set_value(Fail(Error::New("通知服务已停止")));
    } else {
      job.done->set_value(Fail(Error::Kinded(KindInvalidInput, "通知渠道不存在: " + job.only)));
    }
  }
}

DeliveryResult Notifier::Send(const ChannelConfig& c, const model::NotifyEvent& ev) {
  DeliveryResult r{.Channel = c.Name, .Type = c.Type};
  const Message m = Compose(ev);
  const json::object payload = WebhookPayload(ev, m);
  const auto secrets = SecretsOf(c);
  auto wait = opts_.backoff;
  for (int attempt = 1; attempt <= std::max(1, opts_.max_attempts); ++attempt) {
    r.Attempts = attempt;
    Answer a;
    const SysTime now = std::chrono::system_clock::now();
    if (c.Type == "email") {
      a = SendMail(life_, c, m, now, opts_.request_timeout);
    } else if (c.Type == "desktop") {
      a = SendDesktop(m);
    } else {
      auto req = BuildRequest(c, m, payload, now);
      if (!req) {
        a = {Verdict::Fail, req.error().Text()};
      } else {
        auto resp = http_.Do(life_, *req);
        if (!resp) {
          a = {RequestFailure(resp.error()), resp.error().Text()};
        } else if (resp->status >= 300 && resp->status < 400) {
          auto location = net::HeaderValues(resp->headers, "Location");
          std::string host = location.empty() ? std::string() : HostOf(location.front());
          if (host.empty()) host = HostOf(req->url);
          a = {Verdict::Fail, fmt::format("HTTP {}: 通知服务要求重定向到 {}，未跟随", resp->status, host)};
        } else {
          a = ReadAnswer(c.Type, resp->status, resp->body);
        }
      }
    }
    if (a.verdict == Verdict::Ok) {
      r.OK = true;
      r.Error.clear();
      return r;
    }
    r.Error = Scrub(a.detail, secrets);
    if (a.verdict == Verdict::Fail || attempt == opts_.max_attempts || life_.Done()) break;
    if (!life_.Sleep(wait)) break;
    wait *= 2;
  }
  log::Printf("notify: 渠道 {} 发送 {} 失败（{} 次尝试）: {}", c.Name, ev.Event, r.Attempts, r.Error);
  return r;
}

void Notifier::SetDesktopSink(DesktopSink sink) {
  auto next = sink ? std::make_shared<const DesktopSink>(std::move(sink)) : nullptr;
  std::lock_guard lk(desktopMu_);
  desktop_ = std::move(next);
}

// A missing window or desktop service is not a passing network fault: never retried.
Answer Notifier::SendDesktop(const Message& m) {
  std::shared_ptr<const DesktopSink> sink;
  {
    std::lock_guard lk(desktopMu_);
    sink = desktop_;
  }
  if (!sink) return {Verdict::Fail, "桌面通知不可用：窗口未运行"};
  // Called outside the lock: the window may be closing and clearing it meanwhile.
  if (auto r = (*sink)(m.Title, m.Body); !r) return {Verdict::Fail, "桌面通知不可用：" + r.error().Text()};
  return {Verdict::Ok, {}};
}

std::vector<HistoryEntry> Notifier::History() const {
  std::lock_guard lk(histMu_);
  return {history_.begin(), history_.end()};
}

}  // namespace skyvane::notify
