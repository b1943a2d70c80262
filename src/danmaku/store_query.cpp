// Paging through one archive: every line is decoded so that the totals cover the whole
// file, while only the page's events are copied out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "danmaku/store_errors.hpp"
#include "danmaku/scan.hpp"
#include "danmaku/store.hpp"

namespace skyvane::danmaku {

namespace {

constexpr std::int64_t kDefaultLimit = 500;
constexpr std::int64_t kMaxLimit = 5000;
constexpr off_t kParallelFrom = 16 * 1024 * 1024;

}  // namespace

Result<QueryResult> Store::Query(std::string_view rel, std::int64_t offset, std::int64_t limit,
                                 const Filter& filter) const {
  auto file = Resolve(rel);
  if (!file) return Fail(file.error());
  const struct stat& st = file->st;

  QueryResult res;
  res.Offset = offset < 0 ? 0 : offset;
  res.Limit = limit <= 0 ? kDefaultLimit : std::min(limit, kMaxLimit);

  ScanOptions opt;
  // Large archives are parsed on every core: checking each line against the grammar and
  // the record's types is what a query costs, and lines are independent.
  if (st.st_size >= kParallelFrom) opt.workers = static_cast<int>(std::min(4u, std::thread::hardware_concurrency()));
  if (auto r = ScanArchive(file->file.Get(), root_ + "/" + file->rel, filter, opt, res); !r) return Fail(r.error());
  return res;
}

}  // namespace skyvane::danmaku
