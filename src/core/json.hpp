// JSON in and out. Output matches what browsers and our stored files expect: object keys
// in insertion order, "<", ">" and "&" escaped as \u003c \u003e \u0026, U+2028/U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, floats in shortest form.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/error.hpp"

namespace skyvane::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Compact when `indent` is empty; otherwise one member per line, indented by `indent`.
std::string Encode(const value& v, std::string_view indent = {});
void EncodeTo(std::string& out, const value& v);
// A JSON string literal for `s`, with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

// Parses one JSON document; the error text is the parser's message.
Result<value> Decode(std::string_view text);

}  // namespace skyvane::json
