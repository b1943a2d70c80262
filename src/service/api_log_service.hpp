// The API call log: a capped SQLite table of requests that failed or changed something,
// listed, annotated and pruned from the settings screen and the storage cleanup.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/sqlite.hpp"
#include "model/api_call_log.hpp"

namespace skyvane::service {

// Filters of List; empty strings and a zero status mean "any".
struct APILogQuery {
  std::string Method{};  // exact, case-insensitive (compared upper-cased)
  std::string Path{};    // fragment of the path
  std::int64_t Status = 0;
  std::string RequestID{};     // exact
  std::string Q{};             // fragment of path, uri or client_ip
  std::int64_t Page = 1;       // 0 or less reads as the first page
  std::int64_t PageSize = 20;  // 0 or less reads as 20, above 100 as 100
};

struct APILogPage {
  std::vector<model::APICallLog> Logs;
  std::int64_t Total = 0;  // rows matching the filters, over all pages
};

class APILogService {
 public:
  // Opens (creating) "api_logs.db" in `dir` ("logs" when blank) with room for `maxEntries`
  // rows (0 or less: unlimited). A file that is no usable database (unreadable, failing
  // its integrity check or its table's migration) is moved aside with its journal files as
  // "api_logs.db.corrupt-<time>" and a new one is created, so that the log never stops the
  // program from starting.
  static Result<std::unique_ptr<APILogService>> NewAPILogService(std::string_view dir, std::int64_t maxEntries);

  // Inserts a record, filling a blank id and an unset start time; failures are only logged.
  // Returns once the row is committed (or its failure logged). Concurrent calls share
  // transactions: a caller that finds no write under way writes every row waiting.
  void Record(const model::APICallLog& entry);
  void Record(const model::APICallLog* entry);  // nullptr is ignored

  // Replaces the capacity and trims to it at once.
  void SetMaxEntries(std::int64_t n);

  // Newest first (start_time, then id, descending).
  APILogPage List(const APILogQuery& query);

  std::optional<model::APICallLog> Get(std::string_view id);
  // Answers the updated record, or nullopt when no row has this id.
  std::optional<model::APICallLog> UpdateRemark(std::string_view id, std::string_view remark);
  bool Delete(std::string_view id);
  // Deletes every row; answers how many there were.
  std::int64_t Clear();
  // Rows whose start_time is earlier than `t`: counted, or deleted.
  std::int64_t CountBefore(SysTime t);
  std::int64_t DeleteBefore(SysTime t);

  const std::string& DBPath() const { return path_; }

 private:
  APILogService(std::string path, sqlite::Database db) : path_(std::move(path)), db_(std::move(db)) {}

  // A row handed to Record; it lives on the caller's stack until `done`.
  struct PendingRow {
    const model::APICallLog* entry;
    SysTime start;        // the entry's start time, or the time Record was called
    bool done = false;    // committed, or its failure logged
    bool failed = false;  // its insert failed and was logged
  };

  // Writes a batch of rows under db_mu_: one transaction, or row by row if that is lost.
  void WriteBatch(std::span<PendingRow* const> batch);
  // A file deleted or replaced under the open connection would take every later row with
  // it: when the path no longer names the file that was opened, the connection is reopened
  // there (creating a new file). False when no connection is usable.
  bool EnsureFileLocked();
  void NoteFileLocked();

  // The helpers below expect db_mu_ to be held (the templates are in api_log_sql.hpp).
  Result<sqlite::Statement*> Cached(std::string_view sql);
  // Runs a query and answers the first column of its first row.
  template <typename... Args>
  Result<std::int64_t> QueryLocked(std::string_view sql, const Args&... args);
  // Runs a statement and answers the rows it changed.
  template <typename... Args>
  Result<std::int64_t> ExecLocked(std::string_view sql, const Args&... args);
  std::string NewIDLocked();
  // The row's own id, or a new one when it is blank.
  std::string IDLocked(const PendingRow& row);
  Result<void> InsertLocked(const PendingRow& row, const std::string& id);
  // Answers false when the transaction ended before COMMIT (nothing of it is stored).
  bool CommitBatchLocked(std::span<PendingRow* const> batch);
  void WriteEachLocked(std::span<PendingRow* const> batch);
  bool InTransactionLocked() const;
  Result<void> TrimLocked();
  std::optional<model::APICallLog> GetLocked(const std::string& id);

  const std::string path_;

  // One connection serves every caller: SQLite runs one writer at a time anyway, and a
  // single guarded connection can never fail with "database is locked" inside the process.
  std::mutex db_mu_;
  sqlite::Database db_;
  std::unordered_map<std::string, sqlite::Statement> stmts_;  // prepared once, reused
  std::uint64_t file_dev_ = 0, file_ino_ = 0;                // the file db_ has open

  // Rows waiting for the next batch, and whether a caller is writing one. Never held
  // while db_mu_ is taken or the database is used.
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::vector<PendingRow*> pending_;
  bool writing_ = false;

  mutable std::shared_mutex max_mu_;
  std::int64_t max_ = 0;  // capacity; 0 or less means unlimited
};

}  // namespace skyvane::service
