// The live FLV stream proxy over HTTP: bytes relayed unchanged from a local fake stream host,
// only the resolved headers sent upstream, envelopes for every failure before streaming,
// and the upstream request ended when the viewer leaves.
#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_http_origin.hpp"
#include "handler/live_test_parser.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;
using fakes::FakeConn;
using fakes::FakeHttpOrigin;
using fakes::FakeRequest;

namespace {

// An FLV header followed by tag-like bytes covering every byte value.
std::string FlvBytes(std::size_t n) {
  std::string s("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  while (s.size() < n) s.push_back(static_cast<char>((s.size() * 131 + s.size() / 977) % 256));
  return s;
}

class LiveStreamProxy : public AppServerTest {
 protected:
  void SetUp() override {
    StartApp();
    parser_ = &LiveTestParser::Install();
  }

  // The parser resolves every room to `url` with `headers`.
  void StreamAt(std::string url, std::map<std::string, std::string> headers = {}) {
    parser_->SetStream([url, headers](const Context&, const std::string&) -> Result<live::StreamInfo> {
      return live::StreamInfo{url, url, "OD", headers};
    });
  }

  LiveTestParser* parser_ = nullptr;
};


TEST_F(LiveStreamProxy, RelaysBytesUnchanged) {
  const std::string flv = FlvBytes(300 * 1024);
  FakeHttpOrigin origin([&](const FakeRequest&, FakeConn& c) {
    c.Respond(200, {{"Content-Type", "application/octet-stream"}, {"X-Upstream", "1"}}, flv);
  });
  StreamAt(origin.URL("/live/s.flv?sign=1"), {{"referer", "https://live.test.invalid/7"},
                                              {"user-agent", "TestUA/1"},
                                              {"x-cdn-token", "tok"},
                                              {"  ", "blank name"},
                                              {"X-Empty", ""}});
  auto r = Do("GET", "/api/v1/live/stream?url=https://live.test.invalid/7", {{"X-Live-Cookie", "sid=1"},
                                                                             {"X-Viewer", "v"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_EQ(r->Header("Content-Type"), "video/x-flv");
  EXPECT_EQ(r->Header("Cache-Control"), "no-cache");
  EXPECT_FALSE(r->HasHeader("X-Upstream"));
  EXPECT_TRUE(r->body == flv) << "relayed " << r->body.size() << " of " << flv.size() << " bytes";

  auto reqs = origin.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/live/s.flv?sign=1");
  EXPECT_EQ(reqs[0].Header("Referer"), "https://live.test.invalid/7");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "TestUA/1");
  EXPECT_EQ(reqs[0].Header("X-Cdn-Token"), "tok");
  // Nothing of the viewer's request; besides the resolved headers only what the HTTP
  // transport itself sends (Host, and the content codings it can decode).
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept-Encoding", "Referer", "User-Agent", "X-Cdn-Token"}));
  EXPECT_EQ(parser_->LastStreamCall()->cookie, "sid=1");
}

TEST_F(LiveStreamProxy, FailuresBeforeStreaming) {
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) { c.Respond(403, {}, "forbidden"); });
  std::string room = "/api/v1/live/stream?url=https://live.test.invalid/7";

  ExpectError(Do("GET", "/api/v1/live/stream"), 400, 4000, "url 参数不能为空");
  ExpectError(Do("GET", "/api/v1/live/stream?url=%20"), 400, 4000, "url 参数不能为空");
  ExpectError(Do("GET", "/api/v1/live/stream?url=https://nowhere.test/1"), 400, 4001,
              "暂不支持该直播平台: 无法识别的直播地址: https://nowhere.test/1");

  parser_->SetInfo([](const Context&, const std::string&) -> Result<live::RoomInfo> {
    return live::RoomInfo{"a", "t", false, false, ""};
  });
  ExpectError(Do("GET", room), 422, 4000, "主播当前未开播，无法观看直播");
  parser_ = &LiveTestParser::Install();

  for (std::string bad : {"rtmp://cdn.test/live/1", "http://", "/relative.flv", "  "}) {
    StreamAt(bad);
    ExpectError(Do("GET", room), 502, 4220, "解析得到的直播流地址非法");
  }
  // RecordURL empty: FlvURL is used.
  parser_->SetStream([&](const Context&, const std::string&) -> Result<live::StreamInfo> {
    return live::StreamInfo{" ", origin.URL("/flv"), "OD", {}};
  });
  ExpectError(Do("GET", room), 502, 4220, "直播源返回异常状态码: 403");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].target, "/flv");

  StreamAt("http://127.0.0.1:1/live.flv");
  auto r = Do("GET", room);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->Json().at("code").as_int64(), 4220);
  EXPECT_EQ(r->Json().at("message").as_string(), "拉取直播流失败: 无法连接 127.0.0.1，请检查网络或在设置中填写代理");
}

TEST_F(LiveStreamProxy, ResolutionHasItsOwnLimit) {
  parser_->SetInfo([](const Context&, const std::string&) -> Result<live::RoomInfo> {
    return Fail(Error::WrapPrefix("等待桥接: ", ErrDeadlineExceeded));
  });
  auto before = Clock::now();
  ExpectError(Do("GET", "/api/v1/live/stream?url=https://live.test.invalid/7"), 422, 4220,
              "获取直播间信息失败: 等待桥接: context deadline exceeded");
  auto call = parser_->LastInfoCall();
  ASSERT_TRUE(call && call->deadline);
  EXPECT_GT(*call->deadline, before + 19s);
  EXPECT_LE(*call->deadline, Clock::now() + 20s);
  // The parse route sets none of its own.
  Do("GET", "/api/v1/live/parse?url=https://live.test.invalid/7");
  EXPECT_FALSE(parser_->LastInfoCall()->deadline);
}

TEST_F(LiveStreamProxy, ViewerLeavingEndsUpstream) {
  Gate head_read, upstream_done;
  std::atomic<bool> write_failed{false};
  FakeHttpOrigin origin([&](const FakeRequest&, FakeConn& c) {
    c.CloseAfter();
    if (!c.Write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n")) return;
    // No body until the viewer has the head: the proxy must flush it first.
    head_read.Wait();
    std::string tag = FlvBytes(4096);
    for (int i = 0; i < 3000; ++i) {
      if (!c.Write(tag)) {
        write_failed = true;
        break;
      }
      c.Sleep(5ms);
    }
    upstream_done.Open();
  });
  StreamAt(origin.URL("/live.flv"));

  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send(BuildRequest("GET", "/api/v1/live/stream?url=https://live.test.invalid/7")));
  auto head = conn.ReadHead();
  head_read.Open();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "video/x-flv");
  auto chunk = conn.ReadChunk();
  ASSERT_TRUE(chunk);
  EXPECT_TRUE(chunk->starts_with("FLV"));
  conn.Close();

  ASSERT_TRUE(upstream_done.Wait());
  EXPECT_TRUE(write_failed) << "the stream host kept sending after the viewer left";
}

}  // namespace
