#include "core/sqlite.hpp"

#include <climits>

#include <sqlite3.h>

namespace skyvane::sqlite {

namespace {

// The connection's message describes the latest failure best; the code's generic text
// stands in when there is no connection to ask.
Error ErrorFrom(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return Error::New(sqlite3_errmsg(db));
  return Error::New(sqlite3_errstr(rc));
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::Check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return Fail(ErrorFrom(db_, rc));
}

Result<void> Statement::Bind(int index, std::int64_t v) { return Check(sqlite3_bind_int64(stmt_, index, v)); }

Result<void> Statement::Bind(int index, double v) { return Check(sqlite3_bind_double(stmt_, index, v)); }

Result<void> Statement::Bind(int index, std::string_view v) {
  if (v.size() > static_cast<std::size_t>(INT_MAX)) return Fail(Error::New(sqlite3_errstr(SQLITE_TOOBIG)));
  // A non-null pointer even for empty text, so that "" is stored as text and not as NULL.
  const char* data = v.data() != nullptr ? v.data() : "";
  return Check(sqlite3_bind_text(stmt_, index, data, static_cast<int>(v.size()), SQLITE_TRANSIENT));
}

Result<void> Statement::Bind(int index, std::nullptr_t) { return Check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error err = ErrorFrom(db_, rc);
  // A failed step leaves the statement needing a reset before it can run again.
  sqlite3_reset(stmt_);
  return Fail(std::move(err));
}

void Statement::Reset() { sqlite3_reset(stmt_); }

void Statement::ClearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::ColumnIsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::ColumnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::ColumnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::ColumnText(int col) const {
  // Text first, then its length: the length call must follow the conversion.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// ---- Database ----

Result<Database> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = ErrorFrom(db, rc);
    sqlite3_close_v2(db);
    return Fail(std::move(err));
  }
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until every statement is finalized, so destruction order
// between a Database and its Statements does not matter.
Database::~Database() { sqlite3_close_v2(db_); }

Result<void> Database::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error err = Error::New(msg != nullptr ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return Fail(std::move(err));
}

Result<Statement> Database::Prepare(std::string_view sql, bool persistent) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Fail(Error::New(sqlite3_errstr(SQLITE_TOOBIG)));
  sqlite3_stmt* stmt = nullptr;
  unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(ErrorFrom(db_, rc));
  }
  if (stmt == nullptr) return Fail(Error::New("empty SQL statement"));
  return Statement(stmt, db_);
}

std::int64_t Database::Changes() const { return sqlite3_changes64(db_); }

}  // namespace skyvane::sqlite
