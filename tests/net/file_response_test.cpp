// File responses: lengths and dates, byte ranges, conditional requests, HEAD, attachment
// names, and files larger than one read buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

// Serves one 100-byte file through a shared GET and HEAD handler, plus a missing path and a
// directory. The handlers capture the fixture and read path_ on each request, so a test can
// rewrite the file after the server has started.
class FileTest : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    path_ = dir_.Path() / "clip.mp4";
    // The letters repeat every 26 bytes, so a slice taken a few bytes off its place does not
    // compare equal.
    for (int i = 0; i < 100; ++i) content_.push_back(static_cast<char>('A' + i % 26));
    // The temporary stream is closed at the end of this statement, which flushes the data before
    // stat reads the size and time.
    std::ofstream(path_, std::ios::binary) << content_;
    struct stat st{};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // HTTP dates have a resolution of one second, so the fraction of st_mtim is dropped.
    last_modified_ = net::FormatHTTPTime(st.st_mtim.tv_sec);
    mtime_ = st.st_mtim.tv_sec;
    auto serve = [this](net::RequestContext& c) { c.File(path_, c.Query("name")); };
    engine_.GET("/file", serve);
    engine_.Handle("HEAD", "/file", serve);
    engine_.GET("/missing", [this](net::RequestContext& c) { c.File(dir_.Path() / "nope.mp4"); });
    engine_.GET("/dir", [this](net::RequestContext& c) { c.File(dir_.Path()); });
    Start();
  }

  std::filesystem::path path_;
  std::string content_;
  std::string last_modified_;
  std::time_t mtime_ = 0;
};

TEST_F(FileTest, FullAnswerCarriesLengthTypeAndDate) {
  auto r = Do("GET", "/file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, content_);
  EXPECT_EQ(r->Header("Content-Length"), "100");
  EXPECT_EQ(r->Header("Content-Type"), "video/mp4");
  EXPECT_EQ(r->Header("Last-Modified"), last_modified_);
  EXPECT_EQ(r->Header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(r->HasHeader("Content-Disposition"));
  // The length is known up front, so the answer carries Content-Length instead of chunked framing.
  EXPECT_FALSE(r->chunked);

  for (auto target : {"/missing", "/dir"}) {
    auto m = Do("GET", target);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 404) << target;
  }
}

// Range ends are inclusive: 10-19 is ten bytes, and -5 on 100 bytes is 95-99. 18446744073709551616
// is 2^64, which would wrap to 0 in 64 bits and wrongly serve the whole file. An empty
// content_range means the header is absent.
TEST_F(FileTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::size_t from, len;  // expected body slice
  } cases[] = {
      {"bytes=10-19", 206, "bytes 10-19/100", 10, 10},
      {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"bytes=-5", 206, "bytes 95-99/100", 95, 5},
      {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"bytes=90-", 206, "bytes 90-99/100", 90, 10},
      {"bytes=95-500", 206, "bytes 95-99/100", 95, 5},
      // Positions past the end, even past 64 bits, are clamped to it.
      {"bytes=0-18446744073709551615", 206, "bytes 0-99/100", 0, 100},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-99/100", 0, 100},
      {"bytes=-99999999999999999999999", 206, "bytes 0-99/100", 0, 100},
      {"bytes=18446744073709551616-", 416, "bytes */100", 0, 0},
      {"bytes=+1-5", 416, "bytes */100", 0, 0},
      {"bytes=100-", 416, "bytes */100", 0, 0},
      {"bytes=20-10", 416, "bytes */100", 0, 0},
      {"bytes=-0", 416, "bytes */100", 0, 0},
      {"bytes=x-y", 416, "bytes */100", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 100},  // several ranges: the whole file
      {"items=0-5", 200, "", 0, 100},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.range);
    auto r = Do("GET", "/file", {{"Range", tc.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->Header("Content-Range"), tc.content_range);
    // A 416 has no slice of the file to compare, so the body and length checks are skipped.
    if (tc.status == 416) continue;
    EXPECT_EQ(r->body, content_.substr(tc.from, tc.len));
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(tc.len));
  }
}

// A 304 is due when the file is no newer than the given date, so mtime - 1 gets the full file. The
// last row shows that the date condition is decided before the range: it yields 304, not 206.
TEST_F(FileTest, ConditionalRequests) {
  struct Case {
    std::string name;
    Headers headers;
    int status;
  } cases[] = {
      {"same date", {{"If-Modified-Since", last_modified_}}, 304},
      {"later date", {{"If-Modified-Since", net::FormatHTTPTime(mtime_ + 3600)}}, 304},
      {"earlier date", {{"If-Modified-Since", net::FormatHTTPTime(mtime_ - 1)}}, 200},
      {"unparsable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"same date but a range", {{"If-Modified-Since", last_modified_}, {"Range", "bytes=0-1"}}, 304},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // One explicit connection carries both requests, so leftover bytes of the first answer would
    // spoil the second.
    HttpConn conn(server_->Port());
    auto r = conn.Do("GET", "/file", tc.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    if (tc.status == 304) {
      EXPECT_FALSE(r->HasHeader("Content-Type"));
      EXPECT_FALSE(r->HasHeader("Content-Length"));
    } else {
      EXPECT_EQ(r->body, content_);
    }
    // Nothing stray follows on the connection.
    auto next = conn.Do("GET", "/ok");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "fine");
  }
}

TEST_F(FileTest, HeadHasLengthButNoBody) {
  HttpConn conn(server_->Port());
  auto h = conn.Do("HEAD", "/file");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->Header("Content-Length"), "100");
  // Content-Length describes the slice a GET would return, 10 bytes for 10-19, although no body
  // follows.
  auto hr = conn.Do("HEAD", "/file", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(hr);
  EXPECT_EQ(hr->status, 206);
  EXPECT_EQ(hr->Header("Content-Length"), "10");
  // Had a body been sent, it would now be read as the next answer.
  auto next = conn.Do("GET", "/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "fine");
}

// The query is percent-decoded before the header is built. ASCII names go in a quoted string with
// quotes and backslashes escaped; a non-ASCII name uses filename* in percent-encoded UTF-8, with
// its space written as a plus sign.
TEST_F(FileTest, AttachmentNames) {
  struct Case {
    std::string query, disposition;
  } cases[] = {
      {"clip.mp4", R"(attachment; filename="clip.mp4")"},
      {"%E4%B8%AD%E6%96%87%20%E7%89%87%E6%AE%B5.mp4",
       "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87+%E7%89%87%E6%AE%B5.mp4"},
      {"say%20%22hi%22%5C.mp4", R"(attachment; filename="say \"hi\"\\.mp4")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = Do("GET", "/file?name=" + tc.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Disposition"), tc.disposition);
    EXPECT_EQ(r->body, content_);
  }
}

TEST_F(FileTest, LargeFileAcrossReadBuffers) {
  std::string big;
  // The size is 17 bytes over 1 MiB, so the last read is a partial one for power-of-two buffers.
  // The pattern repeats every 251 bytes, out of step with such buffers, so a repeated or skipped
  // buffer shows up.
  for (int i = 0; i < (1 << 20) + 17; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << big;
  auto r = Do("GET", "/file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), big.size());
  // Compared as a bool so that a mismatch does not print two strings of a megabyte each.
  EXPECT_TRUE(r->body == big);
  auto part = Do("GET", "/file", {{"Range", "bytes=300000-700000"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends count: 700000 - 300000 + 1 = 400001 bytes.
  EXPECT_TRUE(part->body == big.substr(300000, 400001));
}

}  // namespace
