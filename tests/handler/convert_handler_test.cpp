// The conversion endpoints over HTTP on the real server with the real ffmpeg: starting with
// body and query parameters, following a job to success, listing, and the error envelopes.
#include <gtest/gtest.h>

#include <thread>

#include "support/media.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What every real client sends with a JSON body.

class ConvertEndpoints : public AppServerTest {
 protected:
  // gtest builds a new fixture for each test, so every test starts its own server. The job totals
  // checked below, 1 after one conversion and 0 after rejected requests, depend on this.
  void SetUp() override { StartApp(); }
  fs::path Records() const { return dir_.Path() / "records"; }

  // Unwraps the envelope's data object. Without a usable 200 answer it records a failure and
  // returns an empty object, so callers must check for empty before using at() on a key.
  json::object Data(const std::optional<HttpResponse>& r) {
    if (!r) {
      ADD_FAILURE() << "no response";
      return {};
    }
    auto v = r->Json();
    // The order matters: is_object has to hold before as_object is used, and contains guards the
    // at("data") further down.
    if (r->status != 200 || !v.is_object() || !v.as_object().contains("data")) {
      ADD_FAILURE() << r->status << " " << r->body;
      return {};
    }
    return v.at("data").as_object();
  }

  // Follows a job until it leaves "running".
  json::object WaitDone(const std::string& id) {
    // At the deadline the job is returned still "running", so a stuck conversion fails the
    // caller's status check and does not hang the test run.
    auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // The id is sent with an encoded blank on both sides, so each poll also checks that the
      // endpoint trims it.
      auto job = Data(Do("GET", "/api/v1/convert/get?id=%20" + id + "%20"));
      // An empty object means Data has already recorded a failure, and polling again would only
      // repeat it.
      if (job.empty() || job.at("status").as_string() != "running" || std::chrono::steady_clock::now() > until) {
        return job;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};


// Joins the keys in the object's own order with a comma after each, so {"x":1,"y":2} gives "x,y,".
// Comparing this string pins both the set of fields and their order on the wire.
std::string ConvertJobKeys(const json::object& o) {
  std::string keys;
  for (const auto& kv : o) keys += std::string(kv.key()) + ",";
  return keys;
}

TEST_F(ConvertEndpoints, ConvertFollowAndList) {
  MakeFLV(Records() / "live" / "a.flv", {.seconds = 2});
  auto started = Data(Do("POST", "/api/v1/convert/flv2mp4", {{"Content-Type", "application/json"}},
                         R"({"path":"live/a.flv"})"));
  ASSERT_FALSE(started.empty());
  // A running job has no output_size or end_time. Both keys appear only in the finished job
  // checked below.
  EXPECT_EQ(ConvertJobKeys(started),
            "id,source,output,mode,status,progress,duration_ms,delete_source,source_size,start_time,");
  EXPECT_EQ(started.at("source").as_string(), "live/a.flv");
  EXPECT_EQ(started.at("output").as_string(), "live/a.mp4");
  EXPECT_EQ(started.at("mode").as_string(), "copy");
  EXPECT_EQ(started.at("status").as_string(), "running");
  EXPECT_EQ(started.at("source_size").as_int64(), static_cast<std::int64_t>(fs::file_size(Records() / "live/a.flv")));
  std::string id(started.at("id").as_string());

  auto done = WaitDone(id);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("status").as_string(), "success") << json::Encode(done);
  EXPECT_EQ(ConvertJobKeys(done), "id,source,output,mode,status,progress,duration_ms,delete_source,source_size,output_size,"
                        "start_time,end_time,");
  EXPECT_EQ(done.at("progress").to_number<double>(), 100);
  // The clip lasts 2 seconds. The bound of 1500 ms leaves room for a container duration slightly
  // below the nominal one.
  EXPECT_GE(done.at("duration_ms").as_int64(), 1500);
  EXPECT_EQ(done.at("output_size").as_int64(), static_cast<std::int64_t>(fs::file_size(Records() / "live/a.mp4")));
  // The request did not mention delete_source, so the source must survive a successful conversion.
  EXPECT_TRUE(fs::exists(Records() / "live/a.flv"));

  auto list = Data(Do("GET", "/api/v1/convert/list"));
  EXPECT_EQ(ConvertJobKeys(list), "total,active,max_concurrent,jobs,");
  EXPECT_EQ(list.at("total").as_int64(), 1);
  EXPECT_EQ(list.at("active").as_int64(), 0);
  EXPECT_EQ(list.at("max_concurrent").as_int64(), 3);
  EXPECT_EQ(list.at("jobs").as_array().at(0).at("id").as_string(), id);

  // A second request for the same file finds the MP4 there.
  ExpectError(Do("POST", "/api/v1/convert/flv2mp4?path=live/a.flv"), 400, 4000, "目标 MP4 文件已存在: a.mp4");
}

// Each row uses its own file name, because a leftover MP4 from an earlier row would make the next
// request fail with 400.
TEST_F(ConvertEndpoints, BodyAndQueryParameters) {
  struct Case {
    std::string name, target, body;
    // wantSource is also the file created on disk. The last row asks for "./c6.flv" and expects
    // "c6.flv", which shows that the path is normalised.
    std::string wantSource, wantMode;
    bool wantDelete;
  } cases[] = {
      {"query delete_source TRUE beats the body", "?delete_source=TRUE", R"({"path":"c1.flv","delete_source":false})",
       "c1.flv", "copy", true},
      {"delete_source=yes turns it off", "?delete_source=yes", R"({"path":"c2.flv","delete_source":true})", "c2.flv",
       "copy", false},
      {"delete_source=1", "?path=c3.flv&delete_source=1", "", "c3.flv", "copy", true},
      {"blank body path: query path", "?path=sub/c4.flv", R"({"path":"  ","Mode":"reencode"})", "sub/c4.flv",
       "reencode", false},
      {"query mode replaces the body's", "?mode=%20reencode%20", R"({"path":"c5.flv","mode":"copy"})", "c5.flv",
       "reencode", false},
      {"unknown mode runs as copy", "", R"({"path":"./c6.flv","mode":"fast","delete_source":null})", "c6.flv", "copy",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFLV(Records() / c.wantSource, {.seconds = 1});
    // The JSON content type is sent for every row, so the row with an empty body shows that a
    // missing body is accepted when the query names the path.
    auto job = Data(Do("POST", "/api/v1/convert/flv2mp4" + c.target, kJSON, c.body));
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(job.at("source").as_string(), c.wantSource);
    EXPECT_EQ(job.at("mode").as_string(), c.wantMode);
    EXPECT_EQ(job.at("delete_source").as_bool(), c.wantDelete);
    auto done = WaitDone(std::string(job.at("id").as_string()));
    EXPECT_EQ(done.at("status").as_string(), "success") << json::Encode(done);
    // The source can be checked only after WaitDone, since the job removes it in the background.
    // It must be gone exactly when deletion was asked for.
    EXPECT_EQ(fs::exists(Records() / c.wantSource), !c.wantDelete);
  }
}

TEST_F(ConvertEndpoints, Errors) {
  // The records directory exists but is empty, so the path errors below do not come from a missing
  // root.
  fs::create_directories(Records());
  const std::string path = "/api/v1/convert/flv2mp4";
  ExpectError(Do("POST", path, kJSON, R"({"path":1})"), 400, 4000,
              "请求体不是合法 JSON: json: cannot unmarshal number into field path of type string");
  ExpectError(Do("POST", path, kJSON, R"({"path":"a.flv","delete_source":"yes"})"), 400, 4000,
              "请求体不是合法 JSON: json: cannot unmarshal string into field delete_source of type bool");
  ExpectError(Do("POST", path, kJSON, R"([1])"), 400, 4000,
              "请求体不是合法 JSON: json: cannot unmarshal array into request body");
  auto bad = Do("POST", path, kJSON, "{");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // Only the start of the message is compared, because the rest is the JSON parser's own wording.
  // rfind with position 0 returns 0 just when the text begins with the prefix.
  EXPECT_EQ(std::string(bad->Json().at("message").as_string()).rfind("请求体不是合法 JSON: ", 0), 0u) << bad->body;
  ExpectError(Do("POST", path + "?path=../x.flv"), 400, 4000, "源文件不存在或路径非法: 非法文件路径");
  ExpectError(Do("POST", path), 400, 4000, "源文件不存在或路径非法: 非法文件路径");
  ExpectError(Do("GET", "/api/v1/convert/get?id=abc"), 400, 4000, "转换任务不存在");
  ExpectError(Do("GET", "/api/v1/convert/get"), 400, 4000, "转换任务不存在");
  // None of the rejected requests may leave a job behind.
  auto list = Data(Do("GET", "/api/v1/convert/list"));
  EXPECT_EQ(list.at("total").as_int64(), 0);
  EXPECT_TRUE(list.at("jobs").as_array().empty());
}

}  // namespace
