// Storage layout of the API call log: the table, its migration, and the row mapping.
// Used by APILogService only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/sqlite.hpp"
#include "model/api_call_log.hpp"

namespace skyvane::service::apilog {

// start_time is stored as INTEGER Unix nanoseconds: integers order and compare
// chronologically whatever the zone, and nanoseconds keep system_clock's full precision
// (the range covers the years 1677 to 2262).
std::int64_t ToUnixNano(SysTime t);
SysTime FromUnixNano(std::int64_t ns);

// Creates the table when missing, adds the columns an older table lacks, and creates the
// indexes.
Result<void> Migrate(sqlite::Database& db);

// The columns of kSelectColumns, in field order.
model::APICallLog ReadRow(const sqlite::Statement& s);

inline constexpr std::string_view kSelectColumns =
    "SELECT id, request_id, method, path, uri, client_ip, user_agent, status, request_size, "
    "response_size, latency_ms, start_time, remark FROM api_call_logs";
inline constexpr std::string_view kInsert =
    "INSERT INTO api_call_logs (id, request_id, method, path, uri, client_ip, user_agent, status, "
    "request_size, response_size, latency_ms, start_time, remark) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr std::string_view kCountAll = "SELECT COUNT(*) FROM api_call_logs";
inline constexpr std::string_view kCountID = "SELECT COUNT(*) FROM api_call_logs WHERE id = ?";
// The oldest k rows in one statement; start_time ties go to the smaller id.
inline constexpr std::string_view kTrimOldest =
    "DELETE FROM api_call_logs WHERE id IN "
    "(SELECT id FROM api_call_logs ORDER BY start_time ASC, id ASC LIMIT ?)";

}  // namespace skyvane::service::apilog
