// Errors are values. An Error is an immutable node shared by pointer: wrapping keeps the
// cause, and sentinel errors are recognised by identity through the chain, never by text.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace skyvane {

// Error kinds that services attach to user-facing failures; the HTTP layer maps them to codes.
inline constexpr std::string_view KindInvalidInput = "invalid_input";
inline constexpr std::string_view KindUnsupported = "unsupported";
inline constexpr std::string_view KindUpstream = "upstream";

class Error {
 public:
  // A plain error with this text.
  static Error New(std::string text);
  // An error of a kind: its text is the message alone.
  static Error Kinded(std::string_view kind, std::string message);
  // A kinded error that keeps `cause` reachable (a sentinel callers match with Is); the
  // message alone is still what users see.
  static Error Kinded(std::string_view kind, std::string message, Error cause);
  // `text` describes the failure in full (usually "what: " + cause.Text()); `cause` stays
  // reachable for Is/FindKinded.
  static Error Wrap(std::string text, Error cause);
  // The common "prefix: cause" shape.
  static Error WrapPrefix(std::string_view prefix, Error cause);

  const std::string& Text() const;
  std::string_view Kind() const;  // empty for plain errors
  const Error* Cause() const;     // nullptr at the end of the chain

  // The first error in the chain (this one included) that carries a kind.
  std::optional<Error> FindKinded() const;

  // Identity: two Error values are the same error only if they share the node.
  friend bool operator==(const Error& a, const Error& b) { return a.n_ == b.n_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> n) : n_(std::move(n)) {}
  std::shared_ptr<const Node> n_;
};

// True when `target` is `err` or any error `err` wraps.
bool Is(const Error& err, const Error& target);

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a Result-returning function.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace skyvane

template <>
struct fmt::formatter<skyvane::Error> : fmt::formatter<std::string_view> {
  auto format(const skyvane::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
