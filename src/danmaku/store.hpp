// The archive tree: root / source / anchor / "[YYYYMMDD-HHMMSS][anchor].jsonl", one event
// a line. The store creates archive files, lists them and pages through one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/beneath.hpp"
#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "danmaku/event.hpp"
#include "danmaku/filter.hpp"
#include "danmaku/writer.hpp"

namespace skyvane::danmaku {

// One archive file in a listing.
struct Session {
  std::string File;    // relative to the root, "/" separators
  std::string Name;    // file name
  std::string Source;  // first directory of File ("" for a file directly in the root)
  std::string Anchor;
  std::string RoomID;  // listing by room only
  std::string Title;   // listing by room only
  std::int64_t Size = 0;
  SysTime ModTime{};
  std::int64_t StartedAt = 0;  // Unix seconds
};
json::value ToJson(const Session& s);

// One page of one archive; Total and Matched count the whole file.
struct QueryResult {
  std::int64_t Total = 0;
  std::int64_t Matched = 0;
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;
  std::vector<DanmakuEvent> Events;
};

struct CreatedArchive {
  std::unique_ptr<Writer> writer;
  std::string file;  // relative path
};

class Store {
 public:
  // Lines longer than these are passed over by the readers.
  static constexpr std::size_t kMaxQueryLine = 4 * 1024 * 1024;
  static constexpr std::size_t kRoomProbeBytes = 16 * 1024;

  // Makes `dir` absolute ("danmaku" when blank) and creates it with its parents.
  static Result<Store> NewStore(std::string_view dir);

  // Opens root/source/anchor/[now][anchor].jsonl for appending, creating directories.
  Result<CreatedArchive> Create(std::string_view source, std::string_view anchor) const;
  // An existing regular file inside the root, opened for reading.
  Result<BeneathFile> Resolve(std::string_view rel) const;
  // Archives, newest first; with `room`, only those whose first room-bearing event within
  // the first 16 KiB names that room id. `limit` ≤ 0 means 50.
  Result<std::vector<Session>> List(std::string_view room, std::int64_t limit) const;
  // One page of the events of `rel` that pass `filter` (already normalised).
  Result<QueryResult> Query(std::string_view rel, std::int64_t offset, std::int64_t limit, const Filter& filter) const;

  const std::string& Root() const { return root_; }

 private:
  explicit Store(std::string root) : root_(std::move(root)), open_(std::make_shared<OpenFiles>()) {}

  std::string root_;
  std::shared_ptr<OpenFiles> open_;
};

// Archive file name parts: "[20240501-203000][anchor].jsonl" gives the anchor and the start
// time (Unix seconds in local time, 0 when it does not parse).
struct FileNameInfo {
  std::string Anchor;
  std::int64_t StartedAt = 0;
};
FileNameInfo ParseFileName(std::string_view name);
// "20240501-203000" for a moment in local time.
std::string FormatStartTime(SysTime t);

}  // namespace skyvane::danmaku
