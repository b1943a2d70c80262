// A scripted world behind the watch manager's operations: one room, recorder sessions,
// conversion jobs and a danmaku source that the test drives by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "watch/deps.hpp"

namespace skyvane::watch::testing {

struct FakeSession {
  bool active = true;
  SessionSnapshot snap;
};

class FakeWorld {
 public:
  std::mutex mu;
  live::RoomInfo room;
  std::optional<Error> resolveErr;
  int resolveCalls = 0;
  // Calls numbered from this one on wait inside Resolve, before reading the room, until it
  // is raised: a test can hold the next poll so that nothing runs while it changes the world.
  int holdFrom = std::numeric_limits<int>::max();
  std::condition_variable held;
  std::vector<std::string> startedTasks;  // task id per StartRecord call
  std::int64_t lastSegmentMinutes = 0;
  std::map<std::string, FakeSession> sessions;
  std::vector<std::string> stopped;
  std::vector<std::string> convertCalls;
  std::map<std::string, ConvertState> jobs;
  std::map<std::string, std::int64_t> media;  // existing files under the recording root
  bool convertBusy = false;
  danmaku::EmitFunc emit;  // the open capture's callback
  int danmakuRuns = 0;
  std::vector<model::NotifyEvent> notified;

  void Set(std::function<void(FakeWorld&)> fn) {
    std::lock_guard lk(mu);
    fn(*this);
  }
  template <typename T>
  T Read(std::function<T(FakeWorld&)> fn) {
    std::lock_guard lk(mu);
    return fn(*this);
  }

  Deps Bind(const std::string& dir) {
    Deps d;
    d.Resolve = [this](const Context& ctx, const std::string&, const std::string&,
                       const std::string&) -> Result<live::RoomInfo> {
      std::unique_lock lk(mu);
      const int call = ++resolveCalls;
      while (call >= holdFrom && !ctx.Done()) held.wait_for(lk, std::chrono::milliseconds(5));
      if (resolveErr) return Fail(*resolveErr);
      return room;
    };
    d.StartRecord = [this](const Context&, const std::string&, const std::string&, const std::string&,
                           std::int64_t minutes, const std::string& task) -> Result<std::string> {
      std::lock_guard lk(mu);
      std::string id = "s" + std::to_string(startedTasks.size() + 1);
      startedTasks.push_back(task);
      lastSegmentMinutes = minutes;
      sessions[id].snap.StartTime = std::chrono::system_clock::now();
      return id;
    };
    d.StopRecord = [this](const std::string& id) {
      std::lock_guard lk(mu);
      stopped.push_back(id);
      auto it = sessions.find(id);
      if (it == sessions.end()) return false;
      it->second.active = false;
      return true;
    };
    d.RecordActive = [this](const std::string& id) {
      std::lock_guard lk(mu);
      auto it = sessions.find(id);
      return it != sessions.end() && it->second.active;
    };
    d.Notify = [this](model::NotifyEvent ev) {
      std::lock_guard lk(mu);
      notified.push_back(std::move(ev));
    };
    d.RecordSession = [this](const std::string& id) -> std::optional<SessionSnapshot> {
      std::lock_guard lk(mu);
      auto it = sessions.find(id);
      if (it == sessions.end()) return std::nullopt;
      return it->second.snap;
    };
    d.RunDanmaku = [this](const Context& ctx, const std::string&, const std::string&, const std::string&,
                          const danmaku::EmitFunc& e) -> Result<void> {
      {
        std::lock_guard lk(mu);
        emit = e;
        ++danmakuRuns;
      }
      ctx.Wait();
      std::lock_guard lk(mu);
      emit = nullptr;
      return {};
    };
    d.StartConvert = [this](const std::string& rel) -> Result<StartConvertResult> {
      std::lock_guard lk(mu);
      if (convertBusy) return Fail(ErrConvertBusy);
      convertCalls.push_back(rel);
      std::string id = "job-" + rel;
      jobs[id] = ConvertState{"running", 0, ""};
      return StartConvertResult{id, false};
    };
    d.ConvertJob = [this](const std::string& id) -> std::optional<ConvertState> {
      std::lock_guard lk(mu);
      auto it = jobs.find(id);
      if (it == jobs.end()) return std::nullopt;
      return it->second;
    };
    d.StatMedia = [this](const std::string& rel) -> std::optional<std::int64_t> {
      std::lock_guard lk(mu);
      auto it = media.find(rel);
      if (it == media.end()) return std::nullopt;
      return it->second;
    };
    d.StateDir = dir + "/state";
    d.DanmakuDir = dir + "/danmaku";
    return d;
  }
};

// Polls `pred` until it holds or a generous bound passes; the bound only stops a broken
// test from hanging.
inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace skyvane::watch::testing
