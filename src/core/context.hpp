// Cancellation and deadlines for blocking work. A Context is a cheap shared handle; children
// end when their parent ends. Every blocking operation takes one and returns promptly when it
// ends, with ErrCanceled or ErrDeadlineExceeded (texts match what users see in wrapped messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace skyvane {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using Clock = std::chrono::steady_clock;

class Context;

// Deregisters a done-callback when destroyed (or on Reset). If the callback is running on
// another thread at that moment, this waits for it to finish: never drop a registration while
// holding a lock that the callback takes.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  ~DoneRegistration();
  void Reset();

 private:
  friend class Context;
  std::weak_ptr<void> state_;
  void (*remove_)(const std::shared_ptr<void>&, std::uint64_t) = nullptr;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The root: never ends. A default-constructed Context is the root too.
  static Context Background();
  Context() : Context(Background()) {}

  bool Done() const;
  // The reason the context ended, or nullopt while it is live.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks for `d` or until the context ends; true when the full time passed.
  bool Sleep(Clock::duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // Runs `fn` once when the context ends (at once, on this thread, if it already has).
  // The callback runs on the thread that ends the context and must not block.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  struct State;

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Ends its context with ErrCanceled; calling it more than once is harmless.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  std::shared_ptr<Context::State> s_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

}  // namespace skyvane
