// Fixtures shared by the configuration tests: scoped environment variables, a private
// temporary directory and a capture of the process log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/log.hpp"

namespace skyvane::config::testing {

// Sets (or unsets, with nullopt) one variable and restores the previous state on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Every variable the configuration reads or writes, unset for the test's duration so the
// machine's environment cannot leak in.
class CleanEnv {
 public:
  CleanEnv() {
    for (const char* name :
         {"PORT", "PARSE_VIDEO_PROXY", "API_TOKEN", "SERVER_MODE", "MEDIA_PROXY_ALLOW_PRIVATE", "DOUYIN_COOKIE", "TIKHUB_KEY", "RECORD_DIR",
          "RECORD_MAX_CONCURRENT", "RECORD_MIN_FREE_MB", "WATCH_DIR", "WATCH_DANMAKU_DIR", "WATCH_INTERVAL", "WATCH_MAX_TASKS", "FFMPEG_DIR",
          "CONVERT_MAX_CONCURRENT", "LOG_DIR", "LOG_MAX_ENTRIES", "STORAGE_RETENTION_DAYS", "VOD_BASE_URL",
          "VOD_API_ID", "VOD_APIKEY", "VOD_CONCURRENCY", "HTTPS_PROXY", "HTTP_PROXY"}) {
      saved_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  // Sets a variable; the original value comes back with the rest.
  void Set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> saved_;
};

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> seq{0};
    path_ = std::filesystem::temp_directory_path() /
            ("skyvane-config-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& Root() const { return path_; }

  std::string Write(std::string_view name, std::string_view content) const {
    std::string p = Path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Collects log messages (without the time prefix) while alive.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    log::SetSink(&Sink);
  }
  ~LogCapture() { log::SetSink(nullptr); }

  std::vector<std::string> Messages() const {
    std::lock_guard lk(Mu());
    return Lines();
  }
  void Clear() {
    std::lock_guard lk(Mu());
    Lines().clear();
  }
  bool Contains(std::string_view msg) const {
    for (const auto& l : Messages()) {
      if (l == msg) return true;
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
  static void Sink(std::string_view line) {
    constexpr std::size_t kPrefix = sizeof("2006/01/02 15:04:05 ") - 1;
    if (line.size() >= kPrefix) line.remove_prefix(kPrefix);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::lock_guard lk(Mu());
    Lines().emplace_back(line);
  }
};

}  // namespace skyvane::config::testing
