// YAML in and out for the configuration records.
//
// Decoding lays a document over an existing record: keys present replace the values,
// absent keys keep them, unknown keys are ignored, nulls change nothing. A string field
// takes the text of any scalar; an integer field takes only an integer scalar. Decoding is
// all or nothing: on any error the record is left exactly as it was.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::config {

// The decoder's own error text, without the "yaml 解析失败" prefix.
Result<void> DecodeYAML(std::string_view text, Config& c);
Result<void> DecodeYAML(std::string_view text, RuntimeConfig& rc);

// Every runtime key in field order, strings double-quoted.
Result<std::string> EncodeYAML(const RuntimeConfig& rc);

// Reads `path` and decodes it over `c`. A read error comes back unchanged (Is(err,
// ErrNotExist) tells a missing file); a decode error as "yaml 解析失败: ...".
Result<void> loadYAML(const std::string& path, Config& c);

}  // namespace skyvane::config
