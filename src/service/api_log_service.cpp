#include "service/api_log_service.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <variant>

#include <sqlite3.h>

#include "core/durable_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "service/api_log_schema.hpp"
#include "service/api_log_sql.hpp"

namespace skyvane::service {

using model::APICallLog;
using namespace apilog;

namespace {

// Creates `dir` and its parents with mode 0755 (before the umask).
Result<void> MakeDirs(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path p;
  for (const auto& part : std::filesystem::path(dir)) {
    p /= part;
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(Errorf("mkdir {}: {}", p.string(), std::generic_category().message(errno)));
    }
  }
  if (!std::filesystem::is_directory(dir, ec)) return Fail(Errorf("mkdir {}: not a directory", dir));
  return {};
}

// Failures that come from what the file holds (or is), as opposed to the system around it
// (busy, full, read-only, out of memory): only those are cured by starting a new file.
bool ContentFault(const sqlite::Database& db) {
  switch (sqlite3_errcode(db.Handle()) & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_ERROR:  // the schema is not one the table's migration can work with
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
      return true;
    default:
      return false;
  }
}

// Opens the database at `path` and makes it ready: integrity, table, pragmas. On failure,
// `damaged` tells whether a new file in its place would do.
Result<sqlite::Database> OpenLogDB(const std::string& path, bool& damaged) {
  damaged = false;
  auto db = sqlite::Database::Open(path);
  if (!db) {
    damaged = true;
    return Fail(Error::WrapPrefix("打开调用日志数据库失败: ", db.error()));
  }
  // quick_check reads every page once (the table is capped, so this stays small) and finds
  // what a first query would not: a file of garbage is caught here or by the migration.
  {
    auto check = db->Prepare("PRAGMA quick_check(1)");
    Result<bool> row = check ? check->Step() : Fail(check.error());
    if (!row) {
      damaged = ContentFault(*db);
      return Fail(Error::WrapPrefix("调用日志数据库完整性检查失败: ", row.error()));
    }
    if (*row && check->ColumnText(0) != "ok") {
      damaged = true;
      return Fail(Errorf("调用日志数据库完整性检查失败: {}", check->ColumnText(0)));
    }
  }
  if (auto r = Migrate(*db); !r) {
    damaged = ContentFault(*db);
    return Fail(Error::WrapPrefix("迁移调用日志数据表失败: ", r.error()));
  }
  for (std::string_view pragma : {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL"}) {
    if (auto r = db->Exec(pragma); !r) log::Printf("调用日志数据库执行 {} 失败: {}", pragma, r.error());
  }
  return db;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves a database file aside together with the SQLite files that belong with it.
Result<std::string> SetAsideDB(const std::string& path) { return SetAside(path, {"-wal", "-shm", "-journal"}); }

}  // namespace

Result<sqlite::Statement*> APILogService::Cached(std::string_view sql) {
  auto it = stmts_.find(std::string(sql));
  if (it == stmts_.end()) {
    auto stmt = db_.Prepare(sql, /*persistent=*/true);
    if (!stmt) return Fail(stmt.error());
    it = stmts_.emplace(std::string(sql), std::move(*stmt)).first;
  }
  it->second.Reset();
  it->second.ClearBindings();
  return &it->second;
}

Result<std::unique_ptr<APILogService>> APILogService::NewAPILogService(std::string_view dir, std::int64_t maxEntries) {
  std::string d = Trimmed(dir);
  if (d.empty()) d = "logs";
  if (auto r = MakeDirs(d); !r) return Fail(Error::WrapPrefix("创建调用日志目录失败: ", r.error()));
  std::string path = CleanPath(d + "/api_logs.db");

  bool damaged = false;
  auto db = OpenLogDB(path, damaged);
  if (!db && damaged && FileExists(path)) {
    // The call log is a convenience: a damaged one is kept for inspection, not repaired,
    // and a new one takes its place.
    auto moved = SetAsideDB(path);
    if (!moved) return Fail(Error::Wrap(fmt::format("{}（移走损坏的文件失败: {}）", db.error().Text(), moved.error().Text()),
                                        db.error()));
    log::Printf("警告: 调用日志数据库无法使用（{}），已移至 {}，新建空数据库", db.error().Text(), *moved);
    db = OpenLogDB(path, damaged);
  }
  if (!db) return Fail(db.error());

  std::unique_ptr<APILogService> svc(new APILogService(path, std::move(*db)));
  svc->max_ = maxEntries;
  std::int64_t count = 0;
  {
    std::lock_guard lk(svc->db_mu_);
    svc->NoteFileLocked();
    if (auto r = svc->TrimLocked(); !r) log::Printf("裁剪历史调用日志失败: {}", r.error());
    if (auto n = svc->QueryLocked(kCountAll); n) {
      count = *n;
    } else {
      log::Printf("统计历史调用日志失败: {}", n.error());
    }
  }
  log::Printf("调用日志已就绪: {}（历史 {} 条）", path, count);
  return svc;
}

void APILogService::NoteFileLocked() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  file_dev_ = static_cast<std::uint64_t>(st.st_dev);
  file_ino_ = static_cast<std::uint64_t>(st.st_ino);
}

bool APILogService::EnsureFileLocked() {
  struct stat st {};
  const bool same = ::stat(path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == file_dev_ &&
                    static_cast<std::uint64_t>(st.st_ino) == file_ino_;
  if (same && db_) return true;
  if (db_) log::Printf("警告: 调用日志数据库 {} 已被删除或替换，重新打开", path_);
  // The old connection goes first: closing it removes its own journal files by name,
  // which must not be the new database's.
  stmts_.clear();
  db_ = sqlite::Database();
  // The directory may have gone with it.
  if (auto dir = std::filesystem::path(path_).parent_path().string(); !dir.empty()) (void)MakeDirs(dir);
  bool damaged = false;
  auto db = OpenLogDB(path_, damaged);
  if (!db && damaged && FileExists(path_)) {
    if (auto moved = SetAsideDB(path_); moved) {
      log::Printf("警告: 调用日志数据库无法使用（{}），已移至 {}，新建空数据库", db.error().Text(), *moved);
      db = OpenLogDB(path_, damaged);
    }
  }
  if (!db) {
    log::Printf("重新打开调用日志数据库失败: {}", db.error());
    return false;
  }
  db_ = std::move(*db);
  NoteFileLocked();
  return true;
}

Result<void> APILogService::TrimLocked() {
  std::int64_t max = 0;
  {
    std::shared_lock lk(max_mu_);
    max = max_;
  }
  if (max <= 0) return {};
  auto total = QueryLocked(kCountAll);
  if (!total) return Fail(total.error());
  if (*total <= max) return {};
  if (auto r = ExecLocked(kTrimOldest, *total - max); !r) return Fail(r.error());
  return {};
}

void APILogService::SetMaxEntries(std::int64_t n) {
  {
    std::unique_lock lk(max_mu_);
    max_ = n;
  }
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  if (auto t = TrimLocked(); !t) log::Printf("裁剪调用日志失败: {}", t.error());
}

APILogPage APILogService::List(const APILogQuery& q) {
  // Built from fixed fragments only, so the cache holds at most one statement per filter set.
  std::string where;
  std::vector<std::variant<std::int64_t, std::string>> args;
  auto add = [&](std::string_view cond) {
    where += where.empty() ? " WHERE " : " AND ";
    where += cond;
  };
  if (auto m = TrimSpace(q.Method); !m.empty()) {
    add("method = ?");
    args.emplace_back(ToUpperASCII(m));
  }
  if (q.Status != 0) {
    add("status = ?");
    args.emplace_back(q.Status);
  }
  if (auto rid = TrimSpace(q.RequestID); !rid.empty()) {
    add("request_id = ?");
    args.emplace_back(std::string(rid));
  }
  // "%" and "_" typed by the user stay wildcards, as LIKE has them.
  if (auto p = TrimSpace(q.Path); !p.empty()) {
    add("path LIKE ?");
    args.emplace_back(fmt::format("%{}%", p));
  }
  if (auto text = TrimSpace(q.Q); !text.empty()) {
    add("(path LIKE ? OR uri LIKE ? OR client_ip LIKE ?)");
    std::string like = fmt::format("%{}%", text);
    args.insert(args.end(), 3, like);
  }
  auto bind = [&](sqlite::Statement& s) -> Result<void> {
    int index = 0;
    for (const auto& a : args) {
      auto r = std::visit([&](const auto& v) { return s.Bind(++index, v); }, a);
      if (!r) return r;
    }
    return {};
  };

  std::int64_t size = q.PageSize <= 0 ? 20 : std::min<std::int64_t>(q.PageSize, 100);
  std::int64_t offset = 0;
  if (q.Page > 0) offset = q.Page - 1 > INT64_MAX / size ? INT64_MAX : (q.Page - 1) * size;

  APILogPage page;
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  auto total = [&]() -> Result<std::int64_t> {
    auto stmt = Cached(fmt::format("{}{}", kCountAll, where));
    if (!stmt) return Fail(stmt.error());
    ResetOnExit reset{**stmt};
    if (auto b = bind(**stmt); !b) return Fail(b.error());
    auto row = (*stmt)->Step();
    if (!row) return Fail(row.error());
    return *row ? (*stmt)->ColumnInt64(0) : 0;
  }();
  if (!total) {
    log::Printf("统计调用日志失败: {}", total.error());
    return page;
  }
  page.Total = *total;

  auto rows = [&]() -> Result<std::vector<APICallLog>> {
    auto stmt = Cached(fmt::format("{}{} ORDER BY start_time DESC, id DESC LIMIT ? OFFSET ?", kSelectColumns, where));
    if (!stmt) return Fail(stmt.error());
    sqlite::Statement& s = **stmt;
    ResetOnExit reset{s};
    if (auto b = bind(s); !b) return Fail(b.error());
    int next = static_cast<int>(args.size());
    if (auto b = s.Bind(next + 1, size); !b) return Fail(b.error());
    if (auto b = s.Bind(next + 2, offset); !b) return Fail(b.error());
    std::vector<APICallLog> out;
    for (;;) {
      auto row = s.Step();
      if (!row) return Fail(row.error());
      if (!*row) return out;
      out.push_back(ReadRow(s));
    }
  }();
  if (!rows) {
    log::Printf("查询调用日志失败: {}", rows.error());
    return page;
  }
  page.Logs = std::move(*rows);
  return page;
}

std::optional<APICallLog> APILogService::GetLocked(const std::string& id) {
  auto stmt = Cached(fmt::format("{} WHERE id = ? LIMIT 1", kSelectColumns));
  if (!stmt) return std::nullopt;
  sqlite::Statement& s = **stmt;
  ResetOnExit reset{s};
  if (!s.Bind(1, id)) return std::nullopt;
  auto row = s.Step();
  if (!row || !*row) return std::nullopt;
  return ReadRow(s);
}

std::optional<APICallLog> APILogService::Get(std::string_view id) {
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  return GetLocked(Trimmed(id));
}

std::optional<APICallLog> APILogService::UpdateRemark(std::string_view id, std::string_view remark) {
  std::string key = Trimmed(id);
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  auto n = ExecLocked("UPDATE api_call_logs SET remark = ? WHERE id = ?", remark, key);
  if (!n) {
    log::Printf("更新调用日志备注失败: {}", n.error());
    return std::nullopt;
  }
  if (*n == 0) return std::nullopt;
  return GetLocked(key);
}

bool APILogService::Delete(std::string_view id) {
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  auto n = ExecLocked("DELETE FROM api_call_logs WHERE id = ?", Trimmed(id));
  if (!n) {
    log::Printf("删除调用日志失败: {}", n.error());
    return false;
  }
  return *n > 0;
}

std::int64_t APILogService::Clear() {
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  std::int64_t count = 0;
  if (auto n = QueryLocked(kCountAll); n) {
    count = *n;
  } else {
    log::Printf("统计调用日志失败: {}", n.error());
  }
  if (auto r = ExecLocked("DELETE FROM api_call_logs"); !r) log::Printf("清空调用日志失败: {}", r.error());
  return count;
}

std::int64_t APILogService::CountBefore(SysTime t) {
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  auto n = QueryLocked("SELECT COUNT(*) FROM api_call_logs WHERE start_time < ?", ToUnixNano(t));
  if (!n) {
    log::Printf("统计过期调用日志失败: {}", n.error());
    return 0;
  }
  return *n;
}

std::int64_t APILogService::DeleteBefore(SysTime t) {
  std::lock_guard lk(db_mu_);
  (void)EnsureFileLocked();
  auto n = ExecLocked("DELETE FROM api_call_logs WHERE start_time < ?", ToUnixNano(t));
  if (!n) {
    log::Printf("删除过期调用日志失败: {}", n.error());
    return 0;
  }
  return *n;
}

}  // namespace skyvane::service
