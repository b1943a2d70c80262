#include "service/api_log_schema.hpp"

#include <chrono>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::service::apilog {

namespace {

struct Column {
  std::string_view name;
  std::string_view decl;
};

// Field order of APICallLog. Sizes are hints only; the defaults let ADD COLUMN fill the
// rows of an older table.
constexpr Column kColumns[] = {
    {"id", "varchar(24) NOT NULL PRIMARY KEY"},
    {"request_id", "varchar(32) NOT NULL DEFAULT ''"},
    {"method", "varchar(10) NOT NULL DEFAULT ''"},
    {"path", "varchar(255) NOT NULL DEFAULT ''"},
    {"uri", "text NOT NULL DEFAULT ''"},
    {"client_ip", "varchar(64) NOT NULL DEFAULT ''"},
    {"user_agent", "varchar(512) NOT NULL DEFAULT ''"},
    {"status", "integer NOT NULL DEFAULT 0"},
    {"request_size", "integer NOT NULL DEFAULT 0"},
    {"response_size", "integer NOT NULL DEFAULT 0"},
    {"latency_ms", "integer NOT NULL DEFAULT 0"},
    {"start_time", "integer NOT NULL DEFAULT 0"},
    {"remark", "text NOT NULL DEFAULT ''"},
};
constexpr std::string_view kIndexed[] = {"request_id", "method", "path", "status"};

}  // namespace

std::int64_t ToUnixNano(SysTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

SysTime FromUnixNano(std::int64_t ns) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::nanoseconds(ns)));
}

Result<void> Migrate(sqlite::Database& db) {
  std::string create = "CREATE TABLE IF NOT EXISTS api_call_logs (";
  for (const Column& c : kColumns) {
    if (c.name != kColumns[0].name) create += ", ";
    create.append(c.name).append(" ").append(c.decl);
  }
  create += ")";
  if (auto r = db.Exec(create); !r) return r;

  std::set<std::string> present;
  {
    auto info = db.Prepare("SELECT name FROM pragma_table_info('api_call_logs')");
    if (!info) return Fail(info.error());
    for (;;) {
      auto row = info->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      present.insert(ToLowerASCII(info->ColumnText(0)));
    }
  }
  for (const Column& c : kColumns) {
    if (present.contains(std::string(c.name))) continue;
    if (auto r = db.Exec(fmt::format("ALTER TABLE api_call_logs ADD COLUMN {} {}", c.name, c.decl)); !r) return r;
  }

  for (std::string_view col : kIndexed) {
    auto r = db.Exec(fmt::format("CREATE INDEX IF NOT EXISTS idx_api_call_logs_{0} ON api_call_logs({0})", col));
    if (!r) return r;
  }
  return db.Exec("CREATE INDEX IF NOT EXISTS idx_api_log_start ON api_call_logs(start_time DESC)");
}

model::APICallLog ReadRow(const sqlite::Statement& s) {
  model::APICallLog r;
  r.ID = s.ColumnText(0);
  r.RequestID = s.ColumnText(1);
  r.Method = s.ColumnText(2);
  r.Path = s.ColumnText(3);
  r.URI = s.ColumnText(4);
  r.ClientIP = s.ColumnText(5);
  r.UserAgent = s.ColumnText(6);
  r.Status = static_cast<int>(s.ColumnInt64(7));
  r.RequestSize = s.ColumnInt64(8);
  r.ResponseSize = s.ColumnInt64(9);
  r.LatencyMs = s.ColumnInt64(10);
  r.StartTime = FromUnixNano(s.ColumnInt64(11));
  r.Remark = s.ColumnText(12);
  return r;
}

}  // namespace skyvane::service::apilog
