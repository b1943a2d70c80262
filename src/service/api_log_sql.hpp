// Definitions of APILogService's statement helpers, shared by its source files.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "service/api_log_service.hpp"

namespace skyvane::service {

namespace apilog {

// Resets a cached statement when its use ends, which also ends its read transaction.
struct ResetOnExit {
  sqlite::Statement& s;
  ~ResetOnExit() { s.Reset(); }
};

inline Result<void> StepToEnd(sqlite::Statement& s) {
  for (;;) {
    auto row = s.Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

}  // namespace apilog

template <typename... Args>
Result<std::int64_t> APILogService::QueryLocked(std::string_view sql, const Args&... args) {
  auto stmt = Cached(sql);
  if (!stmt) return Fail(stmt.error());
  sqlite::Statement& s = **stmt;
  apilog::ResetOnExit reset{s};
  if (auto b = s.BindAll(args...); !b) return Fail(b.error());
  auto row = s.Step();
  if (!row) return Fail(row.error());
  return *row ? s.ColumnInt64(0) : 0;
}

template <typename... Args>
Result<std::int64_t> APILogService::ExecLocked(std::string_view sql, const Args&... args) {
  auto stmt = Cached(sql);
  if (!stmt) return Fail(stmt.error());
  sqlite::Statement& s = **stmt;
  apilog::ResetOnExit reset{s};
  if (auto b = s.BindAll(args...); !b) return Fail(b.error());
  if (auto r = apilog::StepToEnd(s); !r) return Fail(r.error());
  return db_.Changes();
}

}  // namespace skyvane::service
