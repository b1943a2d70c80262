// The write path of the API call log: Record and the batches that share a transaction.
#include "service/api_log_service.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "service/api_log_schema.hpp"
#include "service/api_log_sql.hpp"

namespace skyvane::service {

using model::APICallLog;
using namespace apilog;

void APILogService::Record(const APICallLog* entry) {
  if (entry != nullptr) Record(*entry);
}

void APILogService::Record(const APICallLog& e) {
  PendingRow row{.entry = &e, .start = e.StartTime == SysTime{} ? std::chrono::system_clock::now() : e.StartTime};
  std::unique_lock lk(queue_mu_);
  pending_.push_back(&row);
  for (;;) {
    queue_cv_.wait(lk, [&] { return row.done || !writing_; });
    if (row.done) return;
    // No batch is being written and ours still waits: write everything waiting, ours
    // included. Once it is done the next waiter takes over, so no caller keeps writing
    // other requests' rows for long.
    writing_ = true;
    std::vector<PendingRow*> batch;
    batch.swap(pending_);
    lk.unlock();
    struct Finish {
      APILogService& svc;
      std::vector<PendingRow*>& batch;
      std::unique_lock<std::mutex>& lk;
      // Runs even if writing throws, so that no caller waits for ever.
      ~Finish() {
        lk.lock();
        for (PendingRow* r : batch) r->done = true;
        svc.writing_ = false;
        svc.queue_cv_.notify_all();
      }
    };
    {
      Finish finish{*this, batch, lk};
      WriteBatch(batch);
    }
  }
}

void APILogService::WriteBatch(std::span<PendingRow* const> batch) {
  std::lock_guard lk(db_mu_);
  if (!EnsureFileLocked()) {
    for (std::size_t i = 0; i < batch.size(); ++i) log::Printf("写入调用日志失败: 调用日志数据库不可用");
    return;
  }
  if (CommitBatchLocked(batch)) return;
  // The transaction could not start or was ended by an error (disk full, I/O): nothing
  // of it is stored, so write its rows one by one, skipping those already logged. A
  // transaction left open by an earlier failed ROLLBACK would swallow them: end it first.
  if (InTransactionLocked()) (void)ExecLocked("ROLLBACK");
  WriteEachLocked(batch);
}

bool APILogService::CommitBatchLocked(std::span<PendingRow* const> batch) {
  if (!ExecLocked("BEGIN IMMEDIATE")) return false;
  std::int64_t inserted = 0;
  for (PendingRow* row : batch) {
    std::string id = IDLocked(*row);
    // A failing statement (a duplicate id, say) is undone alone and the rest of the batch
    // goes on, but some errors (disk full, I/O) end the whole transaction, even in the id
    // check, which ignores its errors. The next insert would then commit on its own.
    if (!InTransactionLocked()) return false;
    if (auto r = InsertLocked(*row, id); !r) {
      if (!InTransactionLocked()) return false;
      log::Printf("写入调用日志失败: {}", r.error());
      row->failed = true;
      continue;
    }
    ++inserted;
  }
  // Trimming once per batch leaves the same rows as trimming after each insert.
  if (auto t = TrimLocked(); !t) {
    if (!InTransactionLocked()) return false;
    log::Printf("裁剪调用日志失败: {}", t.error());
  }
  if (auto c = ExecLocked("COMMIT"); !c) {
    for (std::int64_t i = 0; i < inserted; ++i) log::Printf("写入调用日志失败: {}", c.error());
    if (InTransactionLocked()) (void)ExecLocked("ROLLBACK");
  }
  return true;
}

void APILogService::WriteEachLocked(std::span<PendingRow* const> batch) {
  for (PendingRow* row : batch) {
    if (row->failed) continue;
    if (auto r = InsertLocked(*row, IDLocked(*row)); !r) {
      log::Printf("写入调用日志失败: {}", r.error());
      continue;
    }
    if (auto t = TrimLocked(); !t) log::Printf("裁剪调用日志失败: {}", t.error());
  }
}

std::string APILogService::IDLocked(const PendingRow& row) {
  return TrimSpace(row.entry->ID).empty() ? NewIDLocked() : row.entry->ID;
}

Result<void> APILogService::InsertLocked(const PendingRow& row, const std::string& id) {
  const APICallLog& e = *row.entry;
  auto r = ExecLocked(kInsert, id, e.RequestID, e.Method, e.Path, e.URI, e.ClientIP, e.UserAgent, e.Status,
                      e.RequestSize, e.ResponseSize, e.LatencyMs, ToUnixNano(row.start), e.Remark);
  if (!r) return Fail(r.error());
  return {};
}

bool APILogService::InTransactionLocked() const { return sqlite3_get_autocommit(db_.Handle()) == 0; }

std::string APILogService::NewIDLocked() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto id = RandomHex(6);
    if (!id) break;
    // A failing check counts as "not in use": the insert's primary key still guards it.
    auto used = QueryLocked(kCountID, *id);
    if (!used || *used == 0) return *id;
  }
  return std::to_string(ToUnixNano(std::chrono::system_clock::now()));
}

}  // namespace skyvane::service
