// A fake bridge for tests of anything that talks to the Node bridge: an executable "node"
// wrapper in a temporary directory that runs the real node on tests/fakes/fake_bridge.cjs
// with a scenario file, so the client under test spawns, pipes and kills a real process.
// The fake records what it saw (starts, requests, finished pushes) for the test to read.
//
// Scenario keys (all optional):
//   ready               false: never print the ready line
//   readyDelayMs        print the ready line after this long
//   stderr              text written to standard error at start
//   garbageLines        raw lines printed just before the ready line
//   overlongLineBytes   an output line of this many bytes just after the ready line
//   closeStdin          true: close standard input after the ready line and stay alive
//   answers             method -> answer, or a list of answers used in turn (the last
//                       repeats). An answer is {"result": v}, {"error": "text"}, {"echo": true}
//                       (the params come back) or {"noAnswer": true}, with optional "delayMs",
//                       "before" (raw lines printed first) and "overlongBefore" (an over-long
//                       line of that many bytes first). Unlisted methods: "ping" and
//                       "danmakuStart"/"danmakuStop" answer {"ok":true}, "platforms" the
//                       platform lists, anything else "unknown method: <name>".
//   danmaku             what every successful "danmakuStart" pushes after its answer:
//                         events      list of event objects; "$seq" in any text becomes the
//                                     running index, the value "$seqn" the index as a number. Items
//                                     {"$raw": line}, {"$overlong": bytes} and
//                                     {"$push": {fields}} write that line instead;
//                                     {"$awaitMethod": m} pauses until a request of method
//                                     m has been answered; {"$exit": status} ends the child.
//                         repeat      times through the list (default 1)
//                         ratePerSec  lines a second; 0 (default) as fast as the pipe takes
//                         closed      true: a closing push line after the events
//                         closeError  that line's error
//                       "danmakuStop" ends the pushes of its subscription.
//   crashAfterMs        exit after this long
//   crashAfterRequests  exit on receiving this many requests (that one unanswered)
//   exitCode            status of those exits (default 1)
//   crashStderr         text written to standard error just before those exits
//   recordRequests      false: do not log requests (benchmarks)
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane::fakes {

class FakeNodeBridge {
 public:
  // Throws std::runtime_error when node is not installed or the files cannot be written.
  explicit FakeNodeBridge(boost::json::object scenario = {});
  ~FakeNodeBridge();
  FakeNodeBridge(const FakeNodeBridge&) = delete;
  FakeNodeBridge& operator=(const FakeNodeBridge&) = delete;

  // The executable to use as node.
  const std::string& NodePath() const { return node_path_; }
  // A node resolver for nodebridge::ClientOptions answering NodePath().
  std::function<Result<std::string>(const Context&)> Resolver() const;
  // The temporary directory (removed with this object); free for the test's own files.
  const std::filesystem::path& Dir() const { return dir_; }

  // Replaces the scenario; children started afterwards follow it.
  void SetScenario(boost::json::object scenario);

  // Every child started: {"pid": n, "args": [the arguments the client passed]}.
  std::vector<boost::json::object> Starts() const;
  // Every request received, as sent, across all children.
  std::vector<boost::json::object> Requests() const;
  // Subscriptions whose pushes are all written: {"subId", "pushed"}.
  std::vector<boost::json::object> DanmakuDone() const;

  // Polls until `pred` holds; false when `limit` passes first.
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Absolute path of `node` on PATH; empty when there is none.
  static std::string RealNode();

 private:
  std::vector<boost::json::object> Records(std::string_view kind) const;

  std::filesystem::path dir_;
  std::filesystem::path scenario_path_;
  std::filesystem::path log_path_;
  std::string node_path_;
};

}  // namespace skyvane::fakes
