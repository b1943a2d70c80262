#include "core/json_writer.hpp"

#include <charconv>

#include "core/json.hpp"

namespace skyvane::json {

// Comma and line break before an array element or an object member.
void Writer::Separate() {
  if (depth_ > 0) {
    if (!empty_) out_.push_back(',');
    if (!indent_.empty()) NewLine();
  }
  empty_ = false;
}

// A line break and the indentation of the current depth, in one append.
void Writer::NewLine() {
  const std::size_t len = 1 + indent_.size() * static_cast<std::size_t>(depth_);
  while (lineStart_.size() < len) lineStart_.append(lineStart_.empty() ? "\n" : indent_);
  out_.append(lineStart_.data(), len);
}

void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  Separate();
}

Writer& Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_.append(indent_.empty() ? ":" : ": ");
  afterKey_ = true;
  return *this;
}

Writer& Writer::Open(char c) {
  BeforeValue();
  out_.push_back(c);
  ++depth_;
  empty_ = true;
  return *this;
}

Writer& Writer::Close(char c) {
  --depth_;
  if (!empty_ && !indent_.empty()) NewLine();
  out_.push_back(c);
  empty_ = false;  // the closed container is an element of its parent
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
  return *this;
}

namespace {

template <typename T>
void AppendNumber(std::string& out, T n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

Writer& Writer::Int(std::int64_t n) {
  BeforeValue();
  AppendNumber(out_, n);
  return *this;
}

Writer& Writer::Uint(std::uint64_t n) {
  BeforeValue();
  AppendNumber(out_, n);
  return *this;
}

Writer& Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::Time(SysTime t) {
  BeforeValue();
  out_.push_back('"');
  times_.Append(out_, t);  // digits, signs and colons only: nothing to escape
  out_.push_back('"');
  return *this;
}

}  // namespace skyvane::json
