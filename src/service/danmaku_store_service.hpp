// The danmaku archive tree as the handlers and the live endpoint see it: listing by room,
// filtered paging, file resolution, and the archive that one live connection writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "danmaku/store.hpp"

namespace skyvane::service {

class DanmakuStoreService {
 public:
  // Wraps danmaku::Store::NewStore (same errors).
  static Result<std::unique_ptr<DanmakuStoreService>> NewDanmakuStoreService(std::string_view dir);

  // `room` is trimmed and, when not empty, reduced to a Douyin room id first. A store
  // failure reads "读取弹幕记录失败: " + cause.
  Result<std::vector<danmaku::Session>> Sessions(std::string_view room, std::int64_t limit) const;
  // Builds and normalises the filter (ErrInvalidFilter for an unknown type), then queries.
  Result<danmaku::QueryResult> History(std::string_view rel, std::int64_t offset, std::int64_t limit,
                                       std::vector<std::string> types, std::int64_t min_pay_level, bool fans_club,
                                       bool noble, std::string keyword) const;

  struct ResolvedFile {
    std::string path;  // absolute
    std::string name;  // file name
    FileDesc file;     // open for reading: serve this, not `path`
  };
  Result<ResolvedFile> ResolveFile(std::string_view rel) const;

  const std::string& Root() const { return store_.Root(); }
  const danmaku::Store& Store() const { return store_; }

 private:
  explicit DanmakuStoreService(danmaku::Store store) : store_(std::move(store)) {}
  danmaku::Store store_;
};

// The archive of one live danmaku connection. The file is created lazily: connection
// notices and status reports before the first real message (or before the anchor's name
// is known) create nothing. Failures are logged once; the archive then stays silent and
// never disturbs the connection.
class DanmakuArchive {
 public:
  DanmakuArchive(const DanmakuStoreService* svc, std::string source, std::string room);
  ~DanmakuArchive();
  DanmakuArchive(const DanmakuArchive&) = delete;
  DanmakuArchive& operator=(const DanmakuArchive&) = delete;

  void Write(const danmaku::DanmakuEvent& ev);
  // Later writes are dropped.
  void Close();
  // Relative path of the file; empty until it exists.
  std::string File() const;

 private:
  const DanmakuStoreService* svc_;
  std::string source_;
  std::string room_;
  mutable std::mutex mu_;
  std::unique_ptr<danmaku::Writer> writer_;
  std::string file_;
  std::string anchor_;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace skyvane::service
