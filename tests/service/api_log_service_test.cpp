#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "model/api_call_log.hpp"
#include "service/api_log_service.hpp"
#include "support/log_capture.hpp"

using namespace skyvane;
using namespace std::chrono_literals;
using model::APICallLog;
using service::APILogQuery;
using service::APILogService;

namespace {


// A fixed, whole-second base time: rows are placed relative to it.
const SysTime kT0 = SysTime(std::chrono::seconds(1'700'000'000));

APICallLog Entry(std::string id, SysTime start) {
  APICallLog e;
  e.ID = std::move(id);
  e.Method = "POST";
  e.Path = "/api/v1/record/start";
  e.URI = "/api/v1/record/start";
  e.ClientIP = "127.0.0.1";
  e.Status = 200;
  e.StartTime = start;
  return e;
}

// A connection of the test's own: it sees only what the service has committed.
sqlite::Database OpenReader(const std::string& path) {
  auto db = sqlite::Database::Open(path);
  EXPECT_TRUE(db) << db.error().Text();
  if (!db) return {};
  EXPECT_TRUE(db->Exec("PRAGMA busy_timeout=5000"));
  return std::move(*db);
}

// Rows with this request id, read through `db`.
std::int64_t CountRequestID(sqlite::Database& db, const std::string& rid) {
  auto n = db.QueryInt64("SELECT COUNT(*) FROM api_call_logs WHERE request_id = ?", rid);
  EXPECT_TRUE(n) << n.error().Text();
  return n.value_or(-1);
}

class APILogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "apilog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::unique_ptr<APILogService> Open(std::int64_t max) {
    auto svc = APILogService::NewAPILogService(dir_.string(), max);
    if (!svc) {
      ADD_FAILURE() << svc.error().Text();
      return nullptr;
    }
    return std::move(*svc);
  }

  // Ids on the first page of up to 100 rows, newest first.
  static std::vector<std::string> Ids(APILogService& svc, APILogQuery q = {}) {
    q.PageSize = 100;
    std::vector<std::string> ids;
    for (const auto& l : svc.List(q).Logs) ids.push_back(l.ID);
    return ids;
  }

  std::vector<std::string> LogLines() const { return logs_.Messages(); }

  // Log lines that report a failure.
  std::vector<std::string> FailureLines() const {
    std::vector<std::string> out;
    for (auto& line : LogLines()) {
      if (line.find("失败") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::filesystem::path dir_;
  testsupport::LogCapture logs_;
};

TEST_F(APILogTest, CapacityTrimsEarliestStartTimeThenSmallerID) {
  auto svc = Open(5);
  ASSERT_TRUE(svc);
  // Inserted out of time order: trimming must follow start_time, not insertion order.
  for (const auto& [id, at] : std::vector<std::pair<std::string, SysTime>>{
           {"d", kT0 + 2s}, {"a2", kT0}, {"e", kT0 + 3s}, {"a1", kT0}, {"c", kT0 + 1s}}) {
    svc->Record(Entry(id, at));
  }
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"e", "d", "c", "a2", "a1"}));

  svc->Record(Entry("f", kT0 + 4s));
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"f", "e", "d", "c", "a2"}));
  svc->Record(Entry("g", kT0 + 5s));
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"g", "f", "e", "d", "c"}));
  // A row older than everything kept is itself the one removed.
  svc->Record(Entry("old", kT0 - 1s));
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"g", "f", "e", "d", "c"}));
}

TEST_F(APILogTest, ZeroCapacityNeverTrimsAndLoweringTrimsAtOnce) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  for (int i = 0; i < 30; ++i) svc->Record(Entry(fmt::format("r{:02}", i), kT0 + i * 1s));
  EXPECT_EQ(svc->List({}).Total, 30);

  svc->SetMaxEntries(10);
  auto ids = Ids(*svc);
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_EQ(ids.front(), "r29");
  EXPECT_EQ(ids.back(), "r20");
}

TEST_F(APILogTest, RecordFillsIDAndStartTimeAndKeepsBytesExactly) {
  auto svc = Open(100);
  ASSERT_TRUE(svc);
  svc->Record(nullptr);
  EXPECT_EQ(svc->List({}).Total, 0);

  APICallLog e;
  e.RequestID = "req-\xff\xfe";       // invalid UTF-8
  e.Path = std::string(10'000, 'p');  // far beyond the declared size
  e.URI = std::string("/a\0b", 4);    // embedded NUL
  e.UserAgent = "浏览器/1.0";
  e.Method = "PUT";
  e.Status = 500;
  e.RequestSize = 1LL << 40;
  e.ResponseSize = 17;
  e.LatencyMs = 3;
  e.Remark = "备注";
  auto before = std::chrono::system_clock::now();
  svc->Record(e);
  auto after = std::chrono::system_clock::now();

  auto page = svc->List({});
  ASSERT_EQ(page.Logs.size(), 1u);
  const APICallLog& got = page.Logs[0];
  EXPECT_EQ(got.ID.size(), 12u);
  EXPECT_EQ(got.ID.find_first_not_of("0123456789abcdef"), std::string::npos) << got.ID;
  EXPECT_GE(got.StartTime, before);
  EXPECT_LE(got.StartTime, after);
  EXPECT_EQ(got.RequestID, e.RequestID);
  EXPECT_EQ(got.Path, e.Path);
  EXPECT_EQ(got.URI, e.URI);
  EXPECT_EQ(got.UserAgent, e.UserAgent);
  EXPECT_EQ(got.Method, "PUT");
  EXPECT_EQ(got.Status, 500);
  EXPECT_EQ(got.RequestSize, 1LL << 40);
  EXPECT_EQ(got.ResponseSize, 17);
  EXPECT_EQ(got.LatencyMs, 3);
  EXPECT_EQ(got.Remark, "备注");

  // Nanoseconds survive storage.
  svc->Record(Entry("precise", kT0 + 123456789ns));
  auto precise = svc->Get("precise");
  ASSERT_TRUE(precise);
  EXPECT_EQ(precise->StartTime, kT0 + 123456789ns);
}

TEST_F(APILogTest, DuplicateIDIsLoggedAndNotInserted) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  svc->Record(Entry("same", kT0));
  svc->Record(Entry("same", kT0 + 1s));
  EXPECT_EQ(svc->List({}).Total, 1);
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("写入调用日志失败: UNIQUE constraint failed: api_call_logs.id"), std::string::npos)
      << lines.back();
}

TEST_F(APILogTest, ListFilters) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  auto add = [&](std::string id, SysTime at, std::string method, std::string path, std::string uri, std::string ip,
                 int status, std::string rid) {
    APICallLog e = Entry(std::move(id), at);
    e.Method = std::move(method);
    e.Path = std::move(path);
    e.URI = std::move(uri);
    e.ClientIP = std::move(ip);
    e.Status = status;
    e.RequestID = std::move(rid);
    svc->Record(e);
  };
  add("r1", kT0, "POST", "/api/v1/record/start", "/api/v1/record/start?x=1", "10.0.0.1", 200, "req-1");
  add("r2", kT0 + 1s, "GET", "/api/v1/logs", "/api/v1/logs?token=***", "10.0.0.2", 401, "req-2");
  add("r3", kT0 + 2s, "DELETE", "/api/v1/logs/:id", "/api/v1/logs/abc", "192.168.7.9", 404, "req-3");
  add("r4", kT0 + 3s, "PUT", "/api/v1/watch/:id", "/api/v1/watch/w1", "10.0.0.1", 500, "req-33");

  struct Case {
    const char* name;
    APILogQuery q;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no filter", {}, {"r4", "r3", "r2", "r1"}},
      {"method lower case", {.Method = "post"}, {"r1"}},
      {"method with blanks", {.Method = " put "}, {"r4"}},
      {"path fragment", {.Path = "logs"}, {"r3", "r2"}},
      {"path fragment other case", {.Path = "LOGS"}, {"r3", "r2"}},
      {"percent typed by the user is a wildcard", {.Path = "v1%:id"}, {"r4", "r3"}},
      {"q matches client ip only", {.Q = "192.168.7"}, {"r3"}},
      {"q matches uri", {.Q = "x=1"}, {"r1"}},
      {"q matches path", {.Q = "/watch/"}, {"r4"}},
      {"status", {.Status = 404}, {"r3"}},
      {"request id is exact", {.RequestID = "req-3"}, {"r3"}},
      {"request id trimmed", {.RequestID = " req-33 "}, {"r4"}},
      {"filters combine", {.Method = "GET", .Status = 200}, {}},
      {"client ip and method", {.Method = "put", .Q = "10.0.0.1"}, {"r4"}},
  };
  for (const Case& c : cases) {
    auto page = svc->List(c.q);
    std::vector<std::string> got;
    for (const auto& l : page.Logs) got.push_back(l.ID);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(page.Total, static_cast<std::int64_t>(c.want.size())) << c.name;
  }
}

TEST_F(APILogTest, ListPagingClampsAndOrder) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  // Pairs of rows share a start time, so the order also depends on id descending; the
  // scrambled insertion order rules out insertion order.
  constexpr int kRows = 120;
  for (int i = 0; i < kRows; ++i) {
    int n = (i * 7) % kRows;
    svc->Record(Entry(fmt::format("id{:03}", n), kT0 + (n / 2) * 1s));
  }
  auto expect_ids = [](int from, int count) {
    std::vector<std::string> ids;
    for (int n = kRows - 1 - from; n > kRows - 1 - from - count && n >= 0; --n) {
      ids.push_back(fmt::format("id{:03}", n));
    }
    return ids;
  };
  struct Case {
    std::int64_t page, size;
    int from, count;
  };
  // from: index of the first expected row in newest-first order; count: rows expected.
  const std::vector<Case> cases = {
      {.page = 1, .size = 0, .from = 0, .count = 20},      // size 0 means 20
      {.page = 2, .size = -5, .from = 20, .count = 20},    // so does a negative size
      {.page = 1, .size = 500, .from = 0, .count = 100},   // at most 100
      {.page = 2, .size = 500, .from = 100, .count = 20},  // the offset uses the clamped size
      {.page = 0, .size = 10, .from = 0, .count = 10},     // page 0 or less is the first page
      {.page = -3, .size = 10, .from = 0, .count = 10},
      {.page = 3, .size = 7, .from = 14, .count = 7},
      {.page = 13, .size = 10, .from = 120, .count = 0},  // past the end
  };
  for (const Case& c : cases) {
    auto page = svc->List({.Page = c.page, .PageSize = c.size});
    std::vector<std::string> got;
    for (const auto& l : page.Logs) got.push_back(l.ID);
    EXPECT_EQ(got, expect_ids(c.from, c.count)) << "page " << c.page << " size " << c.size;
    EXPECT_EQ(page.Total, kRows);
  }
}

TEST_F(APILogTest, GetUpdateDeleteMatchWholeIDs) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  const std::string id = "abcdef123456";
  svc->Record(Entry(id, kT0));

  EXPECT_FALSE(svc->Get("abcdef"));
  ASSERT_TRUE(svc->Get(" " + id + " "));
  EXPECT_EQ(svc->Get(id)->StartTime, kT0);

  EXPECT_FALSE(svc->UpdateRemark("abcdef", "x"));
  auto updated = svc->UpdateRemark(id, "重试后成功");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Remark, "重试后成功");
  EXPECT_EQ(updated->Path, "/api/v1/record/start");
  EXPECT_EQ(svc->Get(id)->Remark, "重试后成功");
  ASSERT_TRUE(svc->UpdateRemark(id, ""));
  EXPECT_EQ(svc->Get(id)->Remark, "");

  EXPECT_FALSE(svc->Delete("abcdef"));
  EXPECT_TRUE(svc->Delete(id + " "));
  EXPECT_FALSE(svc->Delete(id));
  EXPECT_FALSE(svc->Get(id));
}

TEST_F(APILogTest, ClearAndAgeQueries) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  svc->Record(Entry("h2", kT0 - 2h));
  svc->Record(Entry("h1", kT0 - 1h));
  svc->Record(Entry("ns", kT0 - 1ns));
  svc->Record(Entry("now", kT0));  // not earlier than kT0
  svc->Record(Entry("later", kT0 + 1h));

  EXPECT_EQ(svc->CountBefore(kT0), 3);
  EXPECT_EQ(svc->CountBefore(kT0 - 1h), 1);
  EXPECT_EQ(svc->DeleteBefore(kT0), 3);
  EXPECT_EQ(svc->CountBefore(kT0), 0);
  EXPECT_EQ(svc->DeleteBefore(kT0), 0);
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"later", "now"}));

  EXPECT_EQ(svc->Clear(), 2);
  EXPECT_EQ(svc->List({}).Total, 0);
  EXPECT_EQ(svc->Clear(), 0);
}

TEST_F(APILogTest, ReopenKeepsRowsTrimsToNewCapacityAndLogsReady) {
  {
    auto svc = Open(0);
    ASSERT_TRUE(svc);
    for (int i = 0; i < 3; ++i) svc->Record(Entry(fmt::format("r{}", i), kT0 + i * 1s));
  }
  auto svc = Open(2);
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->DBPath(), (dir_ / "api_logs.db").string());
  EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"r2", "r1"}));
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  std::string want = fmt::format("调用日志已就绪: {}（历史 2 条）", svc->DBPath());
  EXPECT_TRUE(lines.back().ends_with(want)) << lines.back();
}

TEST_F(APILogTest, OpenMigratesAnOlderTable) {
  std::string path = (dir_ / "api_logs.db").string();
  {
    auto db = sqlite::Database::Open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->Exec("CREATE TABLE api_call_logs (id varchar(24) PRIMARY KEY, method varchar(10), "
                 "start_time integer)"));
    ASSERT_TRUE(db->Execute("INSERT INTO api_call_logs (id, method, start_time) VALUES (?, ?, ?)", "old", "GET",
                            std::int64_t{5}));
  }
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  auto old = svc->Get("old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Method, "GET");
  EXPECT_EQ(old->Path, "");
  EXPECT_EQ(old->Status, 0);
  svc->Record(Entry("new", kT0));
  EXPECT_EQ(Ids(*svc, {.Method = "post"}), (std::vector<std::string>{"new"}));

  auto db = sqlite::Database::Open(path);
  ASSERT_TRUE(db);
  auto stmt = db->Prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  ASSERT_TRUE(stmt);
  std::vector<std::string> indexes;
  while (auto row = stmt->Step()) {
    if (!*row) break;
    indexes.push_back(stmt->ColumnText(0));
  }
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_api_call_logs_method", "idx_api_call_logs_path",
                                               "idx_api_call_logs_request_id", "idx_api_call_logs_status",
                                               "idx_api_log_start"}));
  auto desc = db->QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_api_log_start' AND sql LIKE ?",
                             "%start_time DESC%");
  EXPECT_EQ(desc.value_or(0), 1);
  auto mode = db->Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  ASSERT_TRUE(mode->Step().value_or(false));
  EXPECT_EQ(mode->ColumnText(0), "wal");
}

TEST_F(APILogTest, OpenFailsWhenDirectoryCannotBeCreated) {
  std::filesystem::path file = dir_ / "plain-file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto svc = APILogService::NewAPILogService((file / "logs").string(), 10);
  ASSERT_FALSE(svc);
  EXPECT_TRUE(svc.error().Text().starts_with("创建调用日志目录失败: ")) << svc.error().Text();
}

TEST_F(APILogTest, ConcurrentRecordsAllSucceed) {
  auto svc = Open(0);
  ASSERT_TRUE(svc);
  constexpr int kThreads = 8, kEach = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&svc, t] {
        for (int i = 0; i < kEach; ++i) {
          APICallLog e;  // no id, no start time: both generated under contention
          e.Method = "POST";
          e.Path = fmt::format("/t{}/{}", t, i);
          e.Status = 200;
          svc->Record(e);
        }
      });
    }
  }
  for (const auto& line : LogLines()) {
    EXPECT_EQ(line.find("失败"), std::string::npos) << line;
  }
  EXPECT_EQ(svc->List({}).Total, kThreads * kEach);

  svc->SetMaxEntries(500);
  EXPECT_EQ(svc->List({}).Total, 500);
}

TEST_F(APILogTest, CapacityHoldsUnderConcurrentRecords) {
  auto svc = Open(50);
  ASSERT_TRUE(svc);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&svc] {
        for (int i = 0; i < 100; ++i) svc->Record(Entry("", {}));
      });
    }
  }
  EXPECT_EQ(svc->List({}).Total, 50);
}

TEST_F(APILogTest, ConcurrentRecordsAreReadableOnReturnAndCapacityHolds) {
  // Old rows fill the table to capacity and every thread's row is newer, so the trims
  // must remove exactly the old rows, never one a thread is about to read back.
  constexpr int kThreads = 16, kEach = 25, kCap = kThreads * kEach;
  auto svc = Open(kCap);
  ASSERT_TRUE(svc);
  for (int i = 0; i < kCap; ++i) svc->Record(Entry(fmt::format("old{:03}", i), kT0 + i * 1ms));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&svc, t] {
        // The service's own reads wait for its writer; a connection of our own does not.
        auto reader = OpenReader(svc->DBPath());
        ASSERT_TRUE(reader);
        for (int i = 0; i < kEach; ++i) {
          // Half the rows bring an id and are read back by it; the others get a generated
          // id and start time and are found by their request id.
          APICallLog e = Entry(i % 2 == 0 ? fmt::format("t{}-{}", t, i) : "", {});
          e.RequestID = fmt::format("req-{}-{}", t, i);
          svc->Record(e);
          EXPECT_EQ(CountRequestID(reader, e.RequestID), 1) << e.RequestID;
          if (!e.ID.empty()) {
            EXPECT_TRUE(svc->Get(e.ID)) << e.ID;
          } else {
            EXPECT_EQ(svc->List({.RequestID = e.RequestID}).Total, 1) << e.RequestID;
          }
        }
      });
    }
  }
  EXPECT_EQ(FailureLines(), std::vector<std::string>{});
  EXPECT_EQ(svc->List({}).Total, kCap);
  EXPECT_EQ(svc->CountBefore(kT0 + 1h), 0);  // all the old rows went, and only they
}

TEST_F(APILogTest, RowsWrittenTogetherSurviveFailingRowsAndTrims) {
  // Triggers make chosen inserts fail, undoing the statement (ABORT) or the whole
  // transaction (ROLLBACK), or make every trim fail.
  auto reject = [](const char* id, const char* how) {
    return fmt::format(
        "CREATE TRIGGER reject_{0} BEFORE INSERT ON api_call_logs WHEN NEW.id = '{0}' "
        "BEGIN SELECT RAISE({1}, 'bad row'); END;",
        id, how);
  };
  struct Case {
    const char* name;
    std::int64_t max;
    std::string triggers;
    const char* want;  // the only failure logged
    int times;         // how often; 0: once per batch
    std::vector<std::string> kept;
  };
  const std::vector<std::string> all = {"first", "a", "b", "bad", "c", "d"};
  const std::vector<Case> cases = {
      {"insert error undoing its statement only", 0, reject("bad", "ABORT"), "写入调用日志失败: bad row", 1,
       {"first", "a", "b", "c", "d"}},
      // "a" fails alone first; "bad" then takes "b" down with it, which must be written again.
      {"insert error ending the transaction", 0, reject("a", "ABORT") + reject("bad", "ROLLBACK"),
       "写入调用日志失败: bad row", 2, {"first", "b", "c", "d"}},
      {"trim error", 1, "CREATE TRIGGER keep BEFORE DELETE ON api_call_logs BEGIN SELECT RAISE(ABORT, 'no trim'); END",
       "裁剪调用日志失败: no trim", 0, all},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    auto opened = APILogService::NewAPILogService((dir_ / fmt::format("case{}", n)).string(), c.max);
    ASSERT_TRUE(opened) << opened.error().Text();
    APILogService& svc = **opened;
    logs_.Clear();
    auto other = sqlite::Database::Open(svc.DBPath());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->Exec(c.triggers));
    {
      // While another connection holds the write lock, the first writer waits in BEGIN
      // and the rows recorded meanwhile queue up to go in together, "bad" among them.
      ASSERT_TRUE(other->Exec("BEGIN IMMEDIATE"));
      std::vector<std::jthread> threads;
      auto record = [&](const std::string& id) {
        threads.emplace_back([&svc, &c, id] {
          auto reader = OpenReader(svc.DBPath());
          ASSERT_TRUE(reader);
          APICallLog e = Entry(id, kT0 + (id == "first" ? 0s : 1s));
          e.RequestID = id;
          svc.Record(e);
          // Committed (or failed) by the time Record returns.
          EXPECT_EQ(CountRequestID(reader, id), std::ranges::count(c.kept, id)) << id;
        });
        std::this_thread::sleep_for(20ms);
      };
      for (const auto& id : all) record(id);
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(other->Exec("COMMIT"));
    }
    auto lines = FailureLines();
    ASSERT_FALSE(lines.empty());
    if (c.times > 0) {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.times));
    }
    for (const auto& line : lines) EXPECT_TRUE(line.ends_with(c.want)) << line;
    auto ids = Ids(svc);
    std::sort(ids.begin(), ids.end());
    auto want = c.kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
  }
}

TEST(APILogJson, KeysInFieldOrder) {
  APICallLog e = Entry("abc", kT0 + 5ms);
  e.RequestID = "r<1>";
  e.UserAgent = "ua";
  e.LatencyMs = 12;
  std::string want =
      fmt::format(R"({{"id":"abc","request_id":"r\u003c1\u003e","method":"POST","path":"/api/v1/record/start",)"
                  R"("uri":"/api/v1/record/start","client_ip":"127.0.0.1","user_agent":"ua","status":200,)"
                  R"("request_size":0,"response_size":0,"latency_ms":12,"start_time":"{}","remark":""}})",
                  FormatRFC3339Nano(kT0 + 5ms));
  EXPECT_EQ(json::Encode(model::ToJson(e)), want);
}

}  // namespace

namespace {

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Files in `dir` whose names start with `prefix`.
std::vector<std::filesystem::path> Named(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A call log that cannot be used never keeps the program from starting: the file is kept
// aside, with its journal, and a new one records calls.
TEST_F(APILogTest, UnusableDatabaseIsSetAsideAndANewOneRecords) {
  const std::string garbage = [] {
    std::string g(8192, '\0');
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<char>((i * 131 + 7) % 251);
    return g;
  }();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& db)> damage;
    bool compare_bytes;  // the set-aside file holds exactly what was there
  } cases[] = {
      {"garbage bytes", [&](const std::filesystem::path& db) { WriteBytes(db, garbage); }, true},
      {"a damaged page",
       [&](const std::filesystem::path& db) {
         {
           auto svc = Open(0);
           ASSERT_TRUE(svc);
           for (int i = 0; i < 300; ++i) svc->Record(Entry(fmt::format("r{}", i), kT0 + i * 1s));
         }
         auto bytes = ReadBytes(db);
         ASSERT_GT(bytes.size(), 4 * 4096u);
         std::fill(bytes.begin() + 4096 + 50, bytes.begin() + 3 * 4096, '\xa5');  // past the header page
         WriteBytes(db, bytes);
       },
       true},
      {"a table the migration cannot fix",
       [&](const std::filesystem::path& db) {
         auto raw = sqlite::Database::Open(db.string());
         ASSERT_TRUE(raw);
         ASSERT_TRUE(raw->Exec("CREATE VIEW api_call_logs AS SELECT 1 AS id"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto db = dir_ / "api_logs.db";
    c.damage(db);
    const std::string before = ReadBytes(db);
    logs_.Clear();

    auto svc = Open(0);
    ASSERT_TRUE(svc);
    auto aside = Named(dir_, "api_logs.db.corrupt-");
    ASSERT_FALSE(aside.empty());  // first: the database itself, then any journal beside it
    if (c.compare_bytes) EXPECT_EQ(ReadBytes(aside[0]), before);
    bool warned = false;
    for (const auto& line : LogLines()) warned = warned || line.find("警告: 调用日志数据库无法使用") != std::string::npos;
    EXPECT_TRUE(warned);

    svc->Record(Entry("fresh", kT0));
    EXPECT_EQ(Ids(*svc), std::vector<std::string>{"fresh"});
    auto reader = OpenReader(db.string());
    EXPECT_EQ(reader.QueryInt64("SELECT COUNT(*) FROM api_call_logs").value_or(-1), 1);
  }
}

// A database file deleted (with or without its journal) while the program runs is noticed
// at the next write and created again, instead of rows going to a file nobody can open.
TEST_F(APILogTest, DeletedDatabaseIsCreatedAgain) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const std::string& db)> remove;
  } cases[] = {
      {"the database alone", [](const std::string& db) { fs::remove(db); }},
      {"the database and its journal",
       [](const std::string& db) {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
       }},
      {"the whole directory", [](const std::string& db) { fs::remove_all(fs::path(db).parent_path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto svc = Open(0);
    ASSERT_TRUE(svc);
    svc->Record(Entry("before", kT0));
    c.remove(svc->DBPath());

    svc->Record(Entry("after", kT0 + 1s));
    ASSERT_TRUE(std::filesystem::exists(svc->DBPath()));
    auto reader = OpenReader(svc->DBPath());
    EXPECT_EQ(CountRequestID(reader, ""), 1);  // a reader of the file on disk sees the new row
    EXPECT_EQ(Ids(*svc), std::vector<std::string>{"after"});
    svc->Record(Entry("later", kT0 + 2s));
    EXPECT_EQ(Ids(*svc), (std::vector<std::string>{"later", "after"}));
  }
}
