// File names and client-supplied paths: what crosses the API is relative and "/"-separated,
// and must never resolve outside its root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane {

// Trims, replaces characters that are unsafe in file names (and control characters) by "_",
// trims spaces and dots from both ends, keeps at most 60 characters.
std::string SanitizeFileName(std::string_view name);

// Lexical clean in the manner of Go's filepath.Clean ("" becomes ".").
std::string CleanPath(std::string_view path);

// Resolves `rel` (with "/" or "\" separators) under `root`. Refuses empty and absolute
// paths and anything whose cleaned result is not strictly inside the cleaned root.
std::optional<std::filesystem::path> ResolveUnder(const std::filesystem::path& root, std::string_view rel);

}  // namespace skyvane
