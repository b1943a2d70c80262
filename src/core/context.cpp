/*
 * Carries the end of a context, by cancel or by deadline, to its waiters, callbacks and child
 * contexts. Both causes go through State::End, which records the first reason, wakes blocked
 * threads and then runs the callbacks with the lock released. A child is a callback registered on
 * its parent, so an end travels down the tree on the thread that started it. For deadlines that is
 * one shared timer thread, unless the deadline has already passed when it is set.
 */
#include "core/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace skyvane {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Starts at 1 so that 0 in running_id can mean that no callback is running.
  std::uint64_t next_id = 1;
  bool never_ends = false;       // Background: children need not register with it
  DoneRegistration parent_link;  // dropped when this context ends first

  std::uint64_t running_id = 0;  // the callback End is running right now
  std::thread::id ender;          // the thread running End's callbacks

  // Callbacks run one at a time so that a registration dropped meanwhile can still be
  // skipped, and so that dropping one waits for it to finish (as std::stop_callback does).
  void End(const Error& why) {
    DoneRegistration link;
    {
      std::lock_guard lk(mu);
      // The first reason stays: a cancel after a timeout changes nothing and runs no callback
      // twice.
      if (err) return;
      err = why;
      ender = std::this_thread::get_id();
      link = std::move(parent_link);
    }
    cv.notify_all();
    // Dropped without holding mu, because this takes the parent's mutex and may wait there for a
    // callback that itself needs mu.
    link.Reset();
    std::unique_lock lk(mu);
    while (!callbacks.empty()) {
      // Taken out of the map before it runs, so the callback may itself lock this state or drop
      // registrations.
      auto node = callbacks.extract(callbacks.begin());
      running_id = node.key();
      lk.unlock();
      node.mapped()();
      lk.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  static void Remove(const std::shared_ptr<void>& p, std::uint64_t id) {
    auto* s = static_cast<State*>(p.get());
    std::unique_lock lk(s->mu);
    s->callbacks.erase(id);
    // The ending thread must not wait here: a callback dropping its own registration would wait
    // for itself forever.
    if (s->ender != std::this_thread::get_id()) s->cv.wait(lk, [&] { return s->running_id != id; });
  }
};

namespace {

// One thread ends every context whose deadline passes; started on first use.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();  // lives for the process: contexts may outlive statics
    return *t;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lk(mu_);
      queue_.emplace(when, std::move(s));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      // After each wait the loop looks at the front again, since Add may have queued an earlier
      // deadline meanwhile.
      if (Clock::now() < first->first) {
        cv_.wait_until(lk, first->first);
        continue;
      }
      auto s = first->second.lock();
      queue_.erase(first);
      if (!s) continue;
      // End runs callbacks, and one that creates a context with a deadline calls Add, which needs
      // mu_.
      lk.unlock();
      s->End(ErrDeadlineExceeded);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
  std::thread thread_;
};

}  // namespace

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept
    : state_(std::move(o.state_)), remove_(o.remove_), id_(o.id_) {
  o.remove_ = nullptr;
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    remove_ = o.remove_;
    id_ = o.id_;
    o.remove_ = nullptr;
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Reset(); }

void DoneRegistration::Reset() {
  if (remove_) {
    // When the state is already gone, its callbacks went with it and nothing is left to remove.
    if (auto s = state_.lock()) remove_(s, id_);
  }
  remove_ = nullptr;
  state_.reset();
}

Context Context::Background() {
  static const Context bg([] {
    auto s = std::make_shared<State>();
    s->never_ends = true;
    return s;
  }());
  return bg;
}

bool Context::Done() const {
  std::lock_guard lk(s_->mu);
  return s_->err.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lk(s_->mu);
  return s_->err;
}

// Read without the lock: the deadline is written only while the context is being created, before
// the caller gets it.
std::optional<Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lk(s_->mu);
  return !s_->cv.wait_until(lk, until, [&] { return s_->err.has_value(); });
}

void Context::Wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->err.has_value(); });
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  DoneRegistration reg;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->err) {
      reg.id_ = s_->next_id++;
      s_->callbacks.emplace(reg.id_, std::move(fn));
      reg.state_ = s_;
      reg.remove_ = &State::Remove;
      return reg;
    }
  }
  // Already ended: runs outside the lock, and the registration returned is empty.
  fn();
  return reg;
}

void CancelFunc::operator()() const {
  if (s_) s_->End(ErrCanceled);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->deadline = parent.Deadline();
  if (!parent.s_->never_ends) {
    // Weak both ways: the link must not keep either context alive.
    std::weak_ptr<Context::State> child = s;
    std::weak_ptr<Context::State> par = parent.s_;
    auto reg = parent.OnDone([child, par] {
      auto c = child.lock();
      auto p = par.lock();
      // The parent's reason is set before its callbacks run, so Err() holds a value; a child of a
      // timed-out parent reports the deadline too.
      if (c && p) c->End(*Context(p).Err());
    });
    // The parent may have ended already, leaving no link to keep. The lock is declared after reg
    // and so released first; reg's destructor may wait for the callback, which needs this mutex.
    std::lock_guard lk(s->mu);
    if (!s->err) s->parent_link = std::move(reg);
  }
  CancelFunc cancel;
  cancel.s_ = s;
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  // With a parent due in 5 s and 10 s asked for, the child keeps the inherited 5 s and ends
  // through its parent, without a timer entry.
  if (auto pd = parent.Deadline(); pd && *pd <= deadline) return {ctx, cancel};
  ctx.s_->deadline = deadline;
  if (Clock::now() >= deadline) {
    ctx.s_->End(ErrDeadlineExceeded);
  } else {
    DeadlineTimer::Get().Add(deadline, ctx.s_);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace skyvane
