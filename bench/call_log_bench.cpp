// The API call log write that every failing or changing request pays before its answer
// goes out, against its yardstick: a raw SQLite insert of the same row into the same
// table (same indexes, WAL, synchronous=NORMAL), one autocommit statement per row.
//
//   build-bench/bench/call_log_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "model/api_call_log.hpp"
#include "service/api_log_schema.hpp"
#include "service/api_log_service.hpp"

namespace {

using namespace skyvane;

// A scratch directory removed when the benchmark ends.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "skyvane-logbench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// What the call logger stores for `POST /nope` answered 404.
model::APICallLog FailedPost() {
  model::APICallLog rec;
  rec.RequestID = RandomHex(8).value_or("");
  rec.Method = "POST";
  rec.Path = "/nope";
  rec.URI = "/nope";
  rec.ClientIP = "127.0.0.1";
  rec.UserAgent = "bench";
  rec.Status = 404;
  rec.RequestSize = 2;
  rec.ResponseSize = 18;
  rec.StartTime = std::chrono::system_clock::now();
  return rec;
}

// APILogService::Record with the table at its cap (range(0) rows, 0 = unlimited), so the
// steady state includes the trim of the oldest row.
void BM_CallLogRecord(benchmark::State& state) {
  log::SetSink([](std::string_view) {});
  TempDir dir;
  std::int64_t cap = state.range(0);
  auto svc = service::APILogService::NewAPILogService(dir.path.string(), cap);
  if (!svc) {
    state.SkipWithError(svc.error().Text().c_str());
    return;
  }
  for (std::int64_t i = 0; i < (cap > 0 ? cap : 1000); ++i) (*svc)->Record(FailedPost());
  model::APICallLog rec = FailedPost();
  for (auto _ : state) {
    rec.ID.clear();
    rec.StartTime = std::chrono::system_clock::now();
    (*svc)->Record(rec);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallLogRecord)->Arg(5000)->Arg(0)->Unit(benchmark::kMicrosecond);

// The yardstick: one prepared INSERT per row, nothing else.
void BM_RawSQLiteInsert(benchmark::State& state) {
  TempDir dir;
  auto db = sqlite::Database::Open((dir.path / "api_logs.db").string());
  if (!db || !service::apilog::Migrate(*db)) {
    state.SkipWithError("open or migrate failed");
    return;
  }
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) (void)db->Exec(pragma);
  auto stmt = db->Prepare(service::apilog::kInsert, true);
  if (!stmt) {
    state.SkipWithError(stmt.error().Text().c_str());
    return;
  }
  model::APICallLog rec = FailedPost();
  std::int64_t n = 0;
  for (auto _ : state) {
    stmt->Reset();
    (void)stmt->BindAll(std::to_string(++n), rec.RequestID, rec.Method, rec.Path, rec.URI, rec.ClientIP,
                        rec.UserAgent, rec.Status, rec.RequestSize, rec.ResponseSize, rec.LatencyMs,
                        service::apilog::ToUnixNano(std::chrono::system_clock::now()), rec.Remark);
    while (true) {
      auto row = stmt->Step();
      if (!row || !*row) break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSQLiteInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
