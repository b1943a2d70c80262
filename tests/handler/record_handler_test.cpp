// The recording endpoints over HTTP: request parsing, envelopes, file downloads and inline
// playback with ranges, and paths that try to leave the recording root.
#include "handler/record_handler.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/manager_test_support.hpp"
#include "service/record_service.hpp"
#include "support/test_server.hpp"

namespace skyvane::handler {
namespace {

using namespace skyvane::testsupport;
using recorder::testing::FakeResolver;
using Step = FakeResolver::Step;
namespace fs = std::filesystem;

// What every real client sends with a JSON body.

class RecordEndpoints : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    std::string err;
    ASSERT_FALSE(fakes::SharedTestFLV(&err).empty()) << err;
    fakes::FlvServeOptions silent;
    silent.stall_after = 13;
    flv_ = std::make_unique<fakes::FakeFlvServer>(fakes::SharedTestFLV(), "/live/stream.flv", silent);
    resolver_ = std::make_unique<FakeResolver>(flv_->URL(), std::vector<Step>{{}, {}, {}, {Step::Offline}});
    auto svc = service::RecordService::WithResolver(root_.string(), 3, resolver_->Func(),
                                                    recorder::testing::FastOptions());
    ASSERT_TRUE(svc);
    svc_ = std::move(*svc);
    handler_ = std::make_unique<RecordHandler>(svc_.get());
    auto bind = [this](void (RecordHandler::*fn)(net::RequestContext&)) {
      return [this, fn](net::RequestContext& c) { (handler_.get()->*fn)(c); };
    };
    engine_.POST("/api/v1/record/start", bind(&RecordHandler::Start));
    engine_.POST("/api/v1/record/stop", bind(&RecordHandler::Stop));
    engine_.GET("/api/v1/record/list", bind(&RecordHandler::List));
    engine_.GET("/api/v1/record/files", bind(&RecordHandler::Files));
    engine_.GET("/api/v1/record/download", bind(&RecordHandler::Download));
    engine_.GET("/api/v1/record/stream", bind(&RecordHandler::Stream));
    Start();
  }

  void Put(const std::string& rel, std::string_view content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }


  fs::path root_ = dir_.Path() / "records";
  std::unique_ptr<fakes::FakeFlvServer> flv_;
  std::unique_ptr<FakeResolver> resolver_;
  std::unique_ptr<service::RecordService> svc_;
  std::unique_ptr<RecordHandler> handler_;
};

TEST_F(RecordEndpoints, StartReadsBodyThenQuery) {
  auto r = Do("POST", "/api/v1/record/start?cookie=q%3D1", {{"Content-Type", "application/json"}},
              R"({"url":" https://live.douyin.com/1 ","quality":"HD"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto data = r->Json().at("data").as_object();
  std::string keys;
  for (const auto& kv : data) keys += std::string(kv.key()) + ",";
  // The current-segment keys follow once the session's task has opened its first file.
  EXPECT_TRUE(keys.starts_with("id,source,room_url,quality,anchor_name,title,status,start_time,bytes,segments,"))
      << keys;
  EXPECT_EQ(data.at("room_url").as_string(), "https://live.douyin.com/1");
  EXPECT_EQ(data.at("quality").as_string(), "HD");
  EXPECT_EQ(data.at("status").as_string(), "recording");
  EXPECT_EQ(data.at("source").as_string(), "douyin");
  EXPECT_TRUE(data.at("segments").as_array().empty());

  // Blank body fields fall back to the query; the header cookie wins over the query one.
  r = Do("POST", "/api/v1/record/start?url=https://live.douyin.com/2&quality=SD&cookie=q",
         {{"X-Live-Cookie", " h=1 "}, kJSON[0]}, R"({"url":"  ","quality":""})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // No body at all, no quality: "OD".
  r = Do("POST", "/api/v1/record/start?url=https://live.douyin.com/3&cookie=%20q%20");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  auto calls = resolver_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].cookies, "q=1");
  EXPECT_EQ(calls[1].url, "https://live.douyin.com/2");
  EXPECT_EQ(calls[1].quality, "SD");
  EXPECT_EQ(calls[1].cookies, "h=1");
  EXPECT_EQ(calls[2].quality, "OD");
  EXPECT_EQ(calls[2].cookies, "q");

  ExpectError(Do("POST", "/api/v1/record/start", kJSON, "{bad"), 400, 4000,
              "请求体不是合法 JSON: " + json::Decode("{bad").error().Text());
  ExpectError(Do("POST", "/api/v1/record/start", kJSON, R"({"url":""})"), 400, 4000, "url 不能为空");
  ExpectError(Do("POST", "/api/v1/record/start", kJSON, R"({"url":"https://live.douyin.com/1"})"), 400, 4000,
              "该房间已有进行中的录制任务: " + std::string(data.at("id").as_string()));
  ExpectError(Do("POST", "/api/v1/record/start?url=https://live.douyin.com/4"), 400, 4000,
              "录制并发数已达上限（当前上限 3），请先停止部分录制任务");
  svc_->SetMaxConcurrent(0);
  // The resolver's script now answers offline.
  ExpectError(Do("POST", "/api/v1/record/start?url=https://live.douyin.com/4"), 422, 4220,
              "主播当前未开播，无法开始录制");

  auto list = Do("GET", "/api/v1/record/list");
  ASSERT_TRUE(list);
  auto l = list->Json().at("data").as_object();
  EXPECT_EQ(l.at("total").as_int64(), 3);
  EXPECT_EQ(l.at("active").as_int64(), 3);
  EXPECT_EQ(l.at("max_concurrent").as_int64(), 0);
  EXPECT_EQ(l.at("sessions").as_array().at(2).at("id"), data.at("id"));
}

TEST_F(RecordEndpoints, StopByBodyOrQuery) {
  auto a = Do("POST", "/api/v1/record/start?url=https://live.douyin.com/a");
  auto b = Do("POST", "/api/v1/record/start?url=https://live.douyin.com/b");
  ASSERT_TRUE(a && b);
  std::string ida(a->Json().at("data").at("id").as_string()), idb(b->Json().at("data").at("id").as_string());
  auto r = Do("POST", "/api/v1/record/stop", kJSON, R"({"id":")" + ida + R"("})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->Json().at("data").at("id").as_string(), ida);
  // A body that does not parse is ignored in favour of the query.
  r = Do("POST", "/api/v1/record/stop?id=" + idb, kJSON, "not json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Json().at("data").at("id").as_string(), idb);
  ExpectError(Do("POST", "/api/v1/record/stop?id=nope"), 400, 4000, "录制任务不存在");
  ExpectError(Do("POST", "/api/v1/record/stop"), 400, 4000, "录制任务不存在");
  ASSERT_TRUE(recorder::testing::Eventually([&] { return svc_->ActiveCount() == 0; }));
  auto list = Do("GET", "/api/v1/record/list");
  ASSERT_TRUE(list);
  const json::value v = list->Json();
  for (const auto& s : v.at("data").at("sessions").as_array()) {
    EXPECT_EQ(s.at("status").as_string(), "stopped");
    EXPECT_TRUE(s.as_object().contains("end_time"));
  }
}

TEST_F(RecordEndpoints, FilesListing) {
  Put("douyin/x/a.flv", "aaa");
  Put("douyinfoo/b.mp4", "b");
  auto r = Do("GET", "/api/v1/record/files?prefix=%20douyin%20");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto d = r->Json().at("data").as_object();
  EXPECT_EQ(d.at("total").as_int64(), 1);
  auto f = d.at("files").as_array().at(0).as_object();
  EXPECT_EQ(f.at("path").as_string(), "douyin/x/a.flv");
  EXPECT_EQ(f.at("size").as_int64(), 3);
  EXPECT_TRUE(f.contains("mod_time"));
  ExpectError(Do("GET", "/api/v1/record/files?prefix=../x"), 400, 4000, "非法目录前缀");
  r = Do("GET", "/api/v1/record/files");
  EXPECT_EQ(r->Json().at("data").at("total").as_int64(), 2);
}

TEST_F(RecordEndpoints, DownloadAsAttachment) {
  const std::string flv = fakes::SharedTestFLV();
  Put("douyin/x/[20240501-203000][x][t].FLV", flv);
  Put("douyin/x/clip.mp4", "mp4data");
  Put("douyin/x/say \"hi\".flv", "q");
  Put("douyin/x/主播.flv", "cjk");
  struct Case {
    std::string path, type, disposition, body;
  };
  const Case cases[] = {
      {"douyin/x/%5B20240501-203000%5D%5Bx%5D%5Bt%5D.FLV", "video/x-flv",
       "attachment; filename=\"[20240501-203000][x][t].FLV\"", flv},
      {"douyin/x/clip.mp4", "video/mp4", "attachment; filename=\"clip.mp4\"", "mp4data"},
      {"douyin/x/say%20%22hi%22.flv", "video/x-flv", "attachment; filename=\"say \\\"hi\\\".flv\"", "q"},
      {"douyin/x/%E4%B8%BB%E6%92%AD.flv", "video/x-flv", "attachment; filename*=UTF-8''%E4%B8%BB%E6%92%AD.flv",
       "cjk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Do("GET", "/api/v1/record/download?path=" + c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Type"), c.type);
    EXPECT_EQ(r->Header("Content-Disposition"), c.disposition);
    EXPECT_TRUE(r->body == c.body);
  }
}

TEST_F(RecordEndpoints, InlineStreamWithRanges) {
  const std::string flv = fakes::SharedTestFLV();
  Put("live/a/rec.flv", flv);
  Put("live/a/rec.MP4", "0123456789");
  Put("live/a/notes.txt", "text");

  auto r = Do("GET", "/api/v1/record/stream?path=live/a/rec.flv", {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body.size(), 1024u);
  EXPECT_TRUE(r->body == flv.substr(0, 1024));
  EXPECT_EQ(r->Header("Content-Range"), fmt::format("bytes 0-1023/{}", flv.size()));
  EXPECT_EQ(r->Header("Content-Type"), "video/x-flv");
  EXPECT_EQ(r->Header("Content-Disposition"), "inline; filename=\"rec.flv\"");

  r = Do("GET", "/api/v1/record/stream?path=live/a/rec.MP4");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "video/mp4");
  EXPECT_EQ(r->body, "0123456789");
  // Conditional requests are answered too.
  r = Do("GET", "/api/v1/record/stream?path=live/a/rec.MP4", {{"If-Modified-Since", r->Header("Last-Modified")}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);

  ExpectError(Do("GET", "/api/v1/record/stream?path=live/a/notes.txt"), 400, 4000, "仅支持播放 .mp4 / .flv 文件");
  ExpectError(Do("GET", "/api/v1/record/stream?path=live/a/none.flv"), 400, 4000,
              "文件不存在或路径非法: stat live/a/none.flv: no such file or directory");
}

TEST_F(RecordEndpoints, PathAttacksAreRefused) {
  std::ofstream(dir_.Path() / "secret.flv") << "secret";
  Put("a/ok.flv", "ok");
  fs::create_symlink(dir_.Path() / "secret.flv", root_ / "a" / "link.flv");
  fs::create_directory_symlink(dir_.Path(), root_ / "up");
  fs::create_directory_symlink("a", root_ / "in");
  fs::create_symlink("ok.flv", root_ / "a" / "alias.flv");
  const std::string attacks[] = {
      "../secret.flv",
      "%2E%2E%2Fsecret.flv",
      "..%2Fsecret.flv",
      "..%5Csecret.flv",
      "a%2F..%2F..%2Fsecret.flv",
      "a/../../secret.flv",
      "/etc/passwd",
      "%2Fetc%2Fpasswd",
      fmt::format("{}", (dir_.Path() / "secret.flv").string()),
      "a/link.flv",
      "up/secret.flv",
      // Out through a link and back in: the link itself leads out of the root.
      "up/records/a/ok.flv",
      "..",
      "",
  };
  for (const auto& route : {"download", "stream"}) {
    for (const auto& p : attacks) {
      SCOPED_TRACE(std::string(route) + " " + p);
      auto r = Do("GET", fmt::format("/api/v1/record/{}?path={}", route, p));
      ExpectError(r, 400, 4000, "文件不存在或路径非法: 非法文件路径");
      EXPECT_EQ(r->body.find("secret\""), std::string::npos);
    }
  }
  // What lies inside stays reachable, even through links whose targets are inside.
  for (const char* p : {"a/./ok.flv", "in/ok.flv", "a/alias.flv", "in/alias.flv"}) {
    auto ok = Do("GET", fmt::format("/api/v1/record/download?path={}", p));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok") << p;
  }
}

// The program's own router serves the six routes behind the token (no live platforms are
// built in, so a start is refused as unsupported).
class RecordRoutes : public AppServerTest {};

TEST_F(RecordRoutes, WiredIntoTheApp) {
  StartApp("tok");
  const Headers auth{{"Authorization", "Bearer tok"}};
  EXPECT_EQ(Do("GET", "/api/v1/record/list")->status, 401);
  auto r = Do("GET", "/api/v1/record/list", auth);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->Json().at("data").at("max_concurrent").as_int64(), App().recordService->MaxConcurrent());
  r = Do("POST", "/api/v1/record/start?url=https://nowhere.example/1", auth);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->Json().at("code").as_int64(), 4001);
  EXPECT_EQ(r->Json().at("message").as_string(), "暂不支持该直播平台: 无法识别的直播地址: https://nowhere.example/1");
  for (const char* path : {"/api/v1/record/files", "/api/v1/record/download?path=x.flv",
                           "/api/v1/record/stream?path=x.flv"}) {
    r = Do("GET", path, auth);
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 404) << path;
  }
  EXPECT_EQ(Do("POST", "/api/v1/record/stop?id=x", auth)->status, 400);
}

}  // namespace
}  // namespace skyvane::handler
