// The burn-in endpoints over HTTP on the real server with the real ffmpeg: a burn followed
// to success, body and query parameters, listing, and the error envelopes.
#include <gtest/gtest.h>

#include <thread>

#include "service/burn_service.hpp"
#include "service/burn_test_support.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What every real client sends with a JSON body.

constexpr std::int64_t kBase = 1'700'000'000;

class BurnEndpoints : public AppServerTest {
 protected:
  void SetUp() override {
    StartApp();
    fs::create_directories(Tmp());
    App().burn->SetTempDir(Tmp().string());
    // One chat and two likes: the default types keep only the chat.
    WriteText(Danmaku() / "live" / "r.jsonl", ArchiveLine("chat", "u", "你好", kBase) +
                                                  ArchiveLine("like", "v", "", kBase, 2) +
                                                  ArchiveLine("like", "w", "", kBase + 1));
  }
  fs::path Records() const { return dir_.Path() / "records"; }
  fs::path Danmaku() const { return dir_.Path() / "danmaku"; }
  fs::path Tmp() const { return dir_.Path() / "tmp"; }

  json::object Data(const std::optional<HttpResponse>& r) {
    if (!r) {
      ADD_FAILURE() << "no response";
      return {};
    }
    auto v = r->Json();
    if (r->status != 200 || !v.is_object() || !v.as_object().contains("data")) {
      ADD_FAILURE() << r->status << " " << r->body;
      return {};
    }
    return v.at("data").as_object();
  }

  json::object WaitDone(const std::string& id) {
    auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      auto job = Data(Do("GET", "/api/v1/burn/get?id=%20" + id + "%20"));
      if (job.empty() || job.at("status").as_string() != "running" || std::chrono::steady_clock::now() > until) {
        return job;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};


std::string BurnJobKeys(const json::object& o) {
  std::string keys;
  for (const auto& kv : o) keys += std::string(kv.key()) + ",";
  return keys;
}

TEST_F(BurnEndpoints, BurnFollowAndList) {
  MakeFLV(Records() / "live" / "a.flv", {.seconds = 2});
  auto started = Data(Do("POST", "/api/v1/burn/start", {{"Content-Type", "application/json"}},
                         R"({"video":"live/a.flv","danmaku":"live/r.jsonl","base_ts":1700000000,)"
                         R"("font_size":0,"types":[" ",""]})"));
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(BurnJobKeys(started),
            "id,video,danmaku,output,status,progress,duration_ms,base_ts,count,font_size,source_size,start_time,");
  EXPECT_EQ(started.at("video").as_string(), "live/a.flv");
  EXPECT_EQ(started.at("danmaku").as_string(), "live/r.jsonl");
  EXPECT_EQ(started.at("output").as_string(), "live/a_danmaku.mp4");
  EXPECT_EQ(started.at("status").as_string(), "running");
  EXPECT_EQ(started.at("font_size").as_int64(), 36);
  EXPECT_EQ(started.at("base_ts").as_int64(), kBase);
  std::string id(started.at("id").as_string());
  EXPECT_EQ(id.size(), 12u);

  auto done = WaitDone(id);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("status").as_string(), "success") << json::Encode(done);
  EXPECT_EQ(BurnJobKeys(done), "id,video,danmaku,output,status,progress,duration_ms,base_ts,count,font_size,source_size,"
                        "output_size,start_time,end_time,");
  EXPECT_EQ(done.at("progress").to_number<double>(), 100);
  EXPECT_EQ(done.at("count").as_int64(), 1);  // blank types fell back to the default four
  EXPECT_GE(done.at("duration_ms").as_int64(), 1500);
  EXPECT_EQ(done.at("output_size").as_int64(),
            static_cast<std::int64_t>(fs::file_size(Records() / "live" / "a_danmaku.mp4")));
  EXPECT_TRUE(ScratchDirs(Tmp()).empty());

  auto list = Data(Do("GET", "/api/v1/burn/list"));
  EXPECT_EQ(BurnJobKeys(list), "total,active,max_concurrent,available,jobs,");
  EXPECT_EQ(list.at("total").as_int64(), 1);
  EXPECT_EQ(list.at("active").as_int64(), 0);
  EXPECT_EQ(list.at("max_concurrent").as_int64(), 3);
  EXPECT_EQ(list.at("available").as_bool(), true);
  EXPECT_EQ(list.at("jobs").as_array().at(0).at("id").as_string(), id);

  ExpectError(Do("POST", "/api/v1/burn/start?video=live/a.flv&danmaku=live/r.jsonl"), 400, 4000,
              "烧录产物已存在: a_danmaku.mp4，请先删除或改名");
}

TEST_F(BurnEndpoints, QueryPathsAndChosenTypes) {
  MakeFLV(Records() / "b.flv", {.seconds = 1});
  // Body paths blank: the query's are used; the types are trimmed.
  auto job = Data(Do("POST", "/api/v1/burn/start?video=b.flv&danmaku=live%2Fr.jsonl", kJSON,
                     R"({"video":"  ","Types":[" like "],"offset_sec":0.25,"font_size":20})"));
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(job.at("video").as_string(), "b.flv");
  EXPECT_EQ(job.at("font_size").as_int64(), 20);
  EXPECT_EQ(job.at("base_ts").as_int64(), 0);
  auto done = WaitDone(std::string(job.at("id").as_string()));
  EXPECT_EQ(done.at("status").as_string(), "success") << json::Encode(done);
  EXPECT_EQ(done.at("count").as_int64(), 2);
  EXPECT_EQ(done.at("base_ts").as_int64(), kBase);  // the archive's first event
}

TEST_F(BurnEndpoints, Errors) {
  const std::string path = "/api/v1/burn/start";
  struct Case {
    std::string target, body, want;
  } cases[] = {
      {path, R"({"video":1})", "请求体不是合法 JSON: json: cannot unmarshal number into field video of type string"},
      {path, R"({"base_ts":1.5})", "请求体不是合法 JSON: json: cannot unmarshal number into field base_ts of type int64"},
      {path, R"({"types":"chat"})",
       "请求体不是合法 JSON: json: cannot unmarshal string into field types of type []string"},
      {path, R"({"types":[1]})", "请求体不是合法 JSON: json: cannot unmarshal number into field types of type string"},
      {path, R"([1])", "请求体不是合法 JSON: json: cannot unmarshal array into request body"},
      {path, "", "视频与弹幕文件路径均不能为空"},
      {path + "?video=../x.flv&danmaku=live/r.jsonl", "", "视频文件不存在或路径非法: 非法文件路径"},
      {path + "?video=c.flv&danmaku=../x.jsonl", "", "弹幕文件不存在或路径非法: 非法文件路径"},
      {"/api/v1/burn/get?id=abc", "", "烧录任务不存在"},
      {"/api/v1/burn/get", "", "烧录任务不存在"},
  };
  WriteText(Records() / "c.flv", "flv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    ExpectError(Do(c.target.find("/get") != std::string::npos ? "GET" : "POST", c.target, kJSON, c.body), 400, 4000,
                c.want);
  }
  auto bad = Do("POST", path, kJSON, "{");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(std::string(bad->Json().at("message").as_string()).rfind("请求体不是合法 JSON: ", 0), 0u) << bad->body;
  auto list = Data(Do("GET", "/api/v1/burn/list"));
  EXPECT_EQ(list.at("total").as_int64(), 0);
  EXPECT_TRUE(list.at("jobs").as_array().empty());
}

}  // namespace
