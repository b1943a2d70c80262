// Links placed inside the recording and danmaku roots, and NUL bytes in paths, on the real
// server: nothing outside a root is served, read or deleted, while a link that stays inside
// still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "danmaku/event.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpResponse;

class PathEscapes : public testsupport::AppServerTest {
 protected:
  void SetUp() override {
    StartApp();
    Write(outside() / "secret.flv", "secret-flv");
    Write(outside() / "secret.jsonl", "secret-jsonl\n");
    Write(records() / "live" / "a.flv", "flv-a");
    Write(records() / "notes.txt", "notes");
    fs::create_directory_symlink(outside(), records() / "out");
    fs::create_symlink("../outside/secret.flv", records() / "leak.flv");
    fs::create_directory_symlink("live", records() / "alias");
    Write(danmaku() / "s" / "a" / "f.jsonl", kLine);
    fs::create_directory_symlink(outside(), danmaku() / "out");
    fs::create_symlink(outside() / "secret.jsonl", danmaku() / "leak.jsonl");
    fs::create_symlink("s/a/f.jsonl", danmaku() / "alias.jsonl");
  }

  static void Write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path outside() const { return dir_.Path() / "outside"; }
  fs::path records() const { return dir_.Path() / "records"; }
  fs::path danmaku() const { return dir_.Path() / "danmaku"; }

  static std::string Line() {
    danmaku::DanmakuEvent e;
    e.Type = "chat";
    e.User = "u";
    e.Content = "hi";
    e.TS = 1700000000;
    return danmaku::EncodeEvent(e) + "\n";
  }
  const std::string kLine = Line();
};

TEST_F(PathEscapes, LinksOutOfARootAndNulBytesAreRefused) {
  const std::string kBadRecord = "文件不存在或路径非法: 非法文件路径";
  const std::string kNoArchive = "弹幕记录不存在或已被清理";
  struct Case {
    std::string method, target;
    int status, code;
    std::string message;
  } cases[] = {
      {"GET", "/api/v1/live/danmaku/download?file=out/secret.jsonl", 404, 4040, kNoArchive},
      {"GET", "/api/v1/live/danmaku/download?file=leak.jsonl", 404, 4040, kNoArchive},
      {"GET", "/api/v1/live/danmaku/download?file=alias.jsonl%00x", 404, 4040, kNoArchive},
      {"GET", "/api/v1/live/danmaku/history?file=out/secret.jsonl", 404, 4040, kNoArchive},
      {"GET", "/api/v1/live/danmaku/history?file=leak.jsonl", 404, 4040, kNoArchive},
      {"GET", "/api/v1/record/download?path=out/secret.flv", 400, 4000, kBadRecord},
      {"GET", "/api/v1/record/download?path=leak.flv", 400, 4000, kBadRecord},
      {"GET", "/api/v1/record/stream?path=out/secret.flv", 400, 4000, kBadRecord},
      {"GET", "/api/v1/record/stream?path=leak.flv", 400, 4000, kBadRecord},
      // The name the file system would see ends at the NUL: a text file passing for a video.
      {"GET", "/api/v1/record/stream?path=notes.txt%00.flv", 400, 4000, kBadRecord},
      {"GET", "/api/v1/record/download?path=notes.txt%00.flv", 400, 4000, kBadRecord},
      {"POST", "/api/v1/convert/flv2mp4?path=out/secret.flv&delete_source=true", 400, 4000,
       "源文件不存在或路径非法: 非法文件路径"},
      {"POST", "/api/v1/convert/flv2mp4?path=leak.flv&delete_source=true", 400, 4000,
       "源文件不存在或路径非法: 非法文件路径"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Do(c.method, c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    auto v = r->Json();
    ASSERT_TRUE(v.is_object()) << r->body;
    EXPECT_EQ(v.at("code").as_int64(), c.code);
    EXPECT_EQ(v.at("message").as_string(), c.message);
    EXPECT_EQ(r->body.find("secret-"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(outside() / "secret.flv"));
  EXPECT_TRUE(fs::exists(outside() / "secret.jsonl"));
  EXPECT_FALSE(fs::exists(outside() / "secret.mp4"));
}

TEST_F(PathEscapes, LinksThatStayInsideStillWork) {
  auto stream = Do("GET", "/api/v1/record/stream?path=alias/a.flv");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 200);
  EXPECT_EQ(stream->body, "flv-a");
  EXPECT_EQ(stream->Header("Content-Type"), "video/x-flv");

  auto download = Do("GET", "/api/v1/live/danmaku/download?file=alias.jsonl");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, kLine);
  EXPECT_NE(download->Header("Content-Disposition").find("alias.jsonl"), std::string::npos);

  auto history = Do("GET", "/api/v1/live/danmaku/history?file=alias.jsonl");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->status, 200) << history->body;
  EXPECT_EQ(history->Json().at("data").at("total").as_int64(), 1);
}

}  // namespace
}  // namespace skyvane
