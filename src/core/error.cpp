#include "core/error.hpp"

namespace skyvane {

struct Error::Node {
  std::string text;
  std::string kind;
  std::optional<Error> cause;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, std::nullopt}));
}

Error Error::Kinded(std::string_view kind, std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::string(kind), std::nullopt}));
}

Error Error::Kinded(std::string_view kind, std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::string(kind), std::move(cause)}));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, std::move(cause)}));
}

Error Error::WrapPrefix(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += cause.Text();
  return Wrap(std::move(text), std::move(cause));
}

const std::string& Error::Text() const { return n_->text; }
std::string_view Error::Kind() const { return n_->kind; }
const Error* Error::Cause() const { return n_->cause ? &*n_->cause : nullptr; }

std::optional<Error> Error::FindKinded() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (!e->Kind().empty()) return *e;
  }
  return std::nullopt;
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (*e == target) return true;
  }
  return false;
}

}  // namespace skyvane
