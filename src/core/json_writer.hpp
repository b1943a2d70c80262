// JSON written straight into a string, for documents too large to build as a tree first.
// The bytes are those json::Encode gives for the same document with the same indent:
// same escapes, "[]" and "{}" for empty containers, ": " after keys when indented.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gofmt.hpp"

namespace skyvane::json {

class Writer {
 public:
  // Compact when `indent` is empty. `indent` must outlive the writer.
  explicit Writer(std::string& out, std::string_view indent = {}) : out_(out), indent_(indent) {}

  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }

  // The next value is this member of the open object.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  Writer& Int(std::int64_t n);
  Writer& Uint(std::uint64_t n);
  Writer& Bool(bool b);
  // The RFC 3339 text of FormatRFC3339Nano, as a string. The writer reads the process's
  // time zone as RFC3339Formatter does: once per day of times, for this document.
  Writer& Time(SysTime t);

 private:
  void BeforeValue();
  void Separate();
  void NewLine();
  Writer& Open(char c);
  Writer& Close(char c);

  std::string& out_;
  std::string_view indent_;
  int depth_ = 0;
  bool empty_ = true;  // nothing written yet in the innermost open container
  bool afterKey_ = false;
  std::string lineStart_;  // "\n" and the indent repeated, grown to the deepest level seen
  RFC3339Formatter times_;
};

}  // namespace skyvane::json
