// A thin RAII layer over the sqlite3 C API: a connection, prepared statements with bound
// parameters, and two one-shot helpers. Values only ever reach SQL through bindings.
//
// Neither class locks anything: a Database and its Statements must be used by one thread
// at a time (callers that share a connection guard it with their own mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace skyvane::sqlite {

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text is bound with its explicit length and copied, so
  // any bytes (invalid UTF-8, embedded NULs) are stored exactly as given.
  Result<void> Bind(int index, std::int64_t v);
  Result<void> Bind(int index, int v) { return Bind(index, static_cast<std::int64_t>(v)); }
  Result<void> Bind(int index, double v);
  Result<void> Bind(int index, std::string_view v);
  Result<void> Bind(int index, const char* v) { return Bind(index, std::string_view(v)); }
  Result<void> Bind(int index, std::nullptr_t);

  // Binds args to parameters 1..n.
  template <typename... Args>
  Result<void> BindAll(const Args&... args) {
    Result<void> r;
    [[maybe_unused]] int index = 0;
    (void)((r = Bind(++index, args)) && ...);
    return r;
  }

  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Makes the statement runnable again (bindings are kept) and ends its read transaction.
  void Reset();
  void ClearBindings();

  // Columns of the current row, numbered from 0. NULL reads as 0 or "".
  int ColumnCount() const;
  bool ColumnIsNull(int col) const;
  std::int64_t ColumnInt64(int col) const;
  double ColumnDouble(int col) const;
  std::string ColumnText(int col) const;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Result<void> Check(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;  // for error texts
};

class Database {
 public:
  // Opens (creating if missing) a database file for reading and writing.
  static Result<Database> Open(const std::string& path);

  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs SQL without parameters (DDL, pragmas); rows it yields are discarded.
  Result<void> Exec(std::string_view sql);

  // `persistent` hints that the statement will be kept and reused many times.
  Result<Statement> Prepare(std::string_view sql, bool persistent = false);

  // Prepares, binds and runs a statement to completion; answers the rows it changed.
  template <typename... Args>
  Result<std::int64_t> Execute(std::string_view sql, const Args&... args) {
    auto stmt = Prepare(sql);
    if (!stmt) return Fail(stmt.error());
    if (auto b = stmt->BindAll(args...); !b) return Fail(b.error());
    for (;;) {
      auto row = stmt->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
    }
    return Changes();
  }

  // Prepares, binds and runs a query; answers the first column of its first row
  // (0 when it yields no row).
  template <typename... Args>
  Result<std::int64_t> QueryInt64(std::string_view sql, const Args&... args) {
    auto stmt = Prepare(sql);
    if (!stmt) return Fail(stmt.error());
    if (auto b = stmt->BindAll(args...); !b) return Fail(b.error());
    auto row = stmt->Step();
    if (!row) return Fail(row.error());
    return *row ? stmt->ColumnInt64(0) : 0;
  }

  // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
  std::int64_t Changes() const;

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace skyvane::sqlite
