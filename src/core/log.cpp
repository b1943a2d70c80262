#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/gofmt.hpp"

namespace skyvane::log {

namespace {

std::mutex g_mu;
Sink g_sink = nullptr;
std::atomic<bool> g_debug{false};

void Emit(std::string_view text) {
  std::string line = FormatLogTimestamp(std::chrono::system_clock::now());
  line.push_back(' ');
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lk(g_mu);
  if (g_sink) {
    g_sink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

bool NeedsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

void Print(std::string_view msg) { Emit(msg); }

void SetSink(Sink sink) {
  std::lock_guard lk(g_mu);
  g_sink = sink;
}

void SetDebugEnabled(bool on) { g_debug = on; }

void Structured(Level level, std::string_view msg, std::initializer_list<Field> fields) {
  if (level == Level::Debug && !g_debug) return;
  static constexpr std::string_view kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  std::string text(kNames[static_cast<int>(level)]);
  text.push_back(' ');
  text.append(msg);
  for (const auto& [k, v] : fields) {
    text.push_back(' ');
    text.append(k);
    text.push_back('=');
    text += NeedsQuote(v) ? Quote(v) : v;
  }
  Emit(text);
}

}  // namespace skyvane::log
