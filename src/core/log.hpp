// The process log: standard error, one line per message, "YYYY/MM/DD HH:MM:SS " prefix.
// A small structured logger writes key=value records through the same sink.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace skyvane::log {

void Print(std::string_view msg);

template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Replaces the sink (tests capture lines); nullptr restores standard error.
using Sink = void (*)(std::string_view line);
void SetSink(Sink sink);

// Structured records: "<prefix>LEVEL msg k=v k2=v2". Values containing blanks, quotes or
// "=" are quoted.
enum class Level { Debug, Info, Warn, Error };
using Field = std::pair<std::string_view, std::string>;
void Structured(Level level, std::string_view msg, std::initializer_list<Field> fields = {});
// Debug records are dropped unless enabled.
void SetDebugEnabled(bool on);

}  // namespace skyvane::log
