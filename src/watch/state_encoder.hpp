// The text of "watches.json", streamed from the task copies without building a JSON tree.
#pragma once

#include <span>
#include <string>

#include "watch/model.hpp"

namespace skyvane::watch {

// A two-space indented JSON array with one object per task, in the given order: the members
// of ToJSON(view) followed by `cookies` when not empty. Byte for byte what encoding those
// objects with json::Encode(…, "  ") gives. Replaces the content of `out`, whose capacity
// a caller may keep from one write to the next.
void EncodeStateFile(std::string& out, std::span<const StoredTask> tasks);
std::string EncodeStateFile(std::span<const StoredTask> tasks);

}  // namespace skyvane::watch
