// Collects process-log lines while alive (the log sink is a plain function, so the lines
// go to one shared buffer: one capture at a time).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace skyvane::testsupport {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    log::SetSink(&Append);
  }
  ~LogCapture() { log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every captured line, without the date prefix.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(Mu());
    std::vector<std::string> out;
    for (const auto& l : Lines()) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  // The messages, one per line.
  std::string Text() const {
    std::string out;
    for (const auto& m : Messages()) out.append(m).push_back('\n');
    return out;
  }
  void Clear() {
    std::lock_guard lock(Mu());
    Lines().clear();
  }
  bool Contains(std::string_view text) const {
    for (const auto& m : Messages()) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Append(std::string_view line) {
    std::lock_guard lock(Mu());
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    Lines().push_back(std::move(l));
  }
};

}  // namespace skyvane::testsupport
