#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/sqlite.hpp"

using namespace skyvane;

namespace {

TEST(SQLiteWrapper, TextRoundTripsAnyBytes) {
  auto db = sqlite::Database::Open(":memory:");
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (v varchar(4), n integer)"));
  const std::string values[] = {"", std::string("a\0b", 3), "\xff\xfe\x80", std::string(100'000, 'x'), "弹幕"};
  for (const auto& v : values) {
    auto n = db->Execute("INSERT INTO t (v, n) VALUES (?, ?)", v, std::int64_t{1} << 62);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 1);
  }
  auto stmt = db->Prepare("SELECT v, n, typeof(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  for (const auto& v : values) {
    ASSERT_TRUE(stmt->Step().value_or(false));
    EXPECT_EQ(stmt->ColumnText(0), v);
    EXPECT_EQ(stmt->ColumnInt64(1), std::int64_t{1} << 62);
    EXPECT_EQ(stmt->ColumnText(2), "text");  // "" is text, not NULL
  }
  EXPECT_EQ(stmt->Step().value_or(true), false);
}

TEST(SQLiteWrapper, ErrorsCarrySQLiteMessages) {
  auto db = sqlite::Database::Open(":memory:");
  ASSERT_TRUE(db);
  auto bad = db->Prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no such table: missing");
  auto exec = db->Exec("CREATE TABLE");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().Text(), "incomplete input");

  ASSERT_TRUE(db->Exec("CREATE TABLE t (id text PRIMARY KEY)"));
  auto insert = db->Prepare("INSERT INTO t (id) VALUES (?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->BindAll("k"));
  EXPECT_EQ(insert->Step().value_or(true), false);
  insert->Reset();
  auto dup = insert->Step();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "UNIQUE constraint failed: t.id");
  // The failed statement is usable again with new bindings.
  ASSERT_TRUE(insert->Bind(1, "k2"));
  EXPECT_EQ(insert->Step().value_or(true), false);
  EXPECT_EQ(db->QueryInt64("SELECT COUNT(*) FROM t WHERE id LIKE ?", "k%").value_or(-1), 2);
  EXPECT_EQ(db->QueryInt64("SELECT 1 FROM t WHERE id = ?", "none").value_or(-1), 0);
}

TEST(SQLiteWrapper, OpenFailureIsAnError) {
  auto db = sqlite::Database::Open("/nonexistent-dir-for-sqlite-test/x.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "unable to open database file");
}

}  // namespace
