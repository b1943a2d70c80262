// The media download and stream proxy: target checks, file names, Content-Disposition and
// the Referer choice as tables; then the real routes against a local media origin: the 403
// retry with a Referer, ranges on /stream, statuses /download refuses, forwarded headers,
// redirects, an unreachable origin, and a client that leaves mid-transfer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "fakes/fake_http_origin.hpp"
#include "handler/download_naming.hpp"
#include "service/douyin_quality.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using handler::buildFilename;
using handler::contentDisposition;
using handler::parseTarget;
using handler::refererFor;

namespace {


// parseTarget returns either the cleaned address or an error whose text goes to the client. Blank
// input has its own message, while a wrong scheme, a missing scheme and a missing host share
// another.
TEST(DownloadNaming, TargetChecks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "url 参数不能为空"},
      {"   ", "url 参数不能为空"},
      {"ftp://example.com/a.mp4", "url 必须是合法的 http/https 链接"},
      {"http://", "url 必须是合法的 http/https 链接"},
      {"//example.com/a.mp4", "url 必须是合法的 http/https 链接"},
      {"example.com/a.mp4", "url 必须是合法的 http/https 链接"},
      {"javascript:alert(1)", "url 必须是合法的 http/https 链接"},
  };
  for (const auto& [raw, want] : cases) {
    auto t = parseTarget(raw);
    ASSERT_FALSE(t) << raw;
    EXPECT_EQ(t.error().Text(), want) << raw;
  }
  EXPECT_EQ(parseTarget(" https://v.example.com/a.mp4?x=1 "), "https://v.example.com/a.mp4?x=1");
  // The scheme is matched without regard to case but kept as written. The blank and the UTF-8
  // bytes are percent-encoded, while the slashes and dots stay as they are.
  EXPECT_EQ(parseTarget("HTTP://v.example.com/a b/视频.mp4"), "HTTP://v.example.com/a%20b/%E8%A7%86%E9%A2%91.mp4");
}

// Known video hosts map to their site's front page, and other addresses get their own scheme, host
// and port as root. Only the host decides: "douyin=1" in a query does not count. Host matching
// ignores case, as the IXIGUA row shows, and text that is not an address falls back to the Douyin
// page.
TEST(DownloadNaming, RefererForTargets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://v26-web.douyinvod.com/abc/video.mp4", "https://www.douyin.com/"},
      {"https://V3-DY-O.ZJCDN.com/x?douyin=1", "https://V3-DY-O.ZJCDN.com/"},
      {"https://v9.IXIGUA.com/x.mp4", "https://www.ixigua.com/"},
      {"http://127.0.0.1:8080/media/a.mp4?x=1", "http://127.0.0.1:8080/"},
      {"https://sns-video-bd.xhscdn.com/pre_post/key", "https://sns-video-bd.xhscdn.com/"},
      {"not a url", "https://www.douyin.com/"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(refererFor(target), want) << target;
}

// A name given by the caller wins. Otherwise the last non-empty path segment is used without its
// query and percent-decoded, or "media" if there is none. The content type adds an extension only
// when the name has none, so "x.m3u8" stays as it is under video/mp4.
TEST(DownloadNaming, FileNames) {
  struct Case {
    std::string name, address, type, want;
  };
  // Two rows guard less obvious cases. In "dir.v1/clip" the dot belongs to the directory part, so
  // ".mp4" is still added. In "100%zz" the escape is invalid, so the text is kept undecoded.
  const std::vector<Case> cases = {
      {"", "https://h/video/abc", "video/mp4", "abc.mp4"},
      {"", "https://h/", "video/mp4", "media.mp4"},
      {"", "https://h", "image/png", "media.png"},
      {"", "https://h/a/b///", "image/jpeg", "b.jpg"},
      {"", "https://h/%E4%B8%AD%E6%96%87.jpg?x=1", "", "中文.jpg"},
      {"", "https://h/live", "application/x-mpegURL", "live"},  // case-sensitive: no match
      {"", "https://h/live", "application/vnd.apple.mpegurl", "live.m3u8"},
      {"", "https://h/x.m3u8", "video/mp4", "x.m3u8"},
      {"", "https://h/s", "audio/mpeg", "s.mp3"},
      {"", "https://h/i", "image/webp", "i.webp"},
      {"", "https://h/i", "image/jpg", "i.jpg"},
      {"", "https://h/i", "image/gif", "i.gif"},
      {"", "https://h/i", "application/octet-stream", "i"},
      {"我的视频", "https://h/x", "video/mp4", "我的视频.mp4"},
      {"  a/b:c*d ", "https://h/x", "video/mp4", "a/b:c*d.mp4"},
      {"dir.v1/clip", "https://h/x", "video/mp4", "dir.v1/clip.mp4"},
      {"%E6%88%91.mp4", "https://h/x", "video/mp4", "我.mp4"},
      {"100%zz", "https://h/x", "video/mp4", "100%zz.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildFilename(c.name, c.address, c.type), c.want) << c.name << " " << c.address;
}

// The header carries the name twice: a quoted form with awkward characters replaced, and a
// filename* form that keeps the exact name percent-encoded.
TEST(DownloadNaming, ContentDisposition) {
  EXPECT_EQ(contentDisposition("我的视频.mp4", false),
            "attachment; filename=\"我的视频.mp4\"; filename*=UTF-8''%E6%88%91%E7%9A%84%E8%A7%86%E9%A2%91.mp4");
  EXPECT_EQ(contentDisposition("a/b:c*d.mp4", true), "inline; filename=\"a_b_c_d.mp4\"; filename*=UTF-8''a%2Fb%3Ac%2Ad.mp4");
  // In the quoted form the two quotes and the backslash each become "_", while the bytes 0x01 and
  // 0x7F are dropped, which gives "say _hi__.mp4". The encoded form still carries all of them.
  EXPECT_EQ(contentDisposition("say \"hi\"\\\x01\x7f.mp4", false),
            "attachment; filename=\"say _hi__.mp4\"; filename*=UTF-8''say%20%22hi%22%5C%01%7F.mp4");
  // Dropping the control bytes leaves nothing here, so the quoted form falls back to "media".
  EXPECT_EQ(contentDisposition("\x01\x02", false), "attachment; filename=\"media\"; filename*=UTF-8''%01%02");
}

// ---- the routes against a local media origin ----

constexpr std::size_t kMediaSize = 4096;

// The values repeat every 251 bytes, a length that does not divide 1024 or 4096. A block delivered
// at a wrong offset of such a size therefore differs from the expected bytes.
std::string MediaBytes() {
  std::string s(kMediaSize, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// Runs the real server against a scripted origin on loopback. Tests choose a behaviour by the path
// they ask for, then check both the proxy's answer and the requests the origin recorded.
class MediaProxy : public AppServerTest {
 protected:
  MediaProxy()
      : origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) { Serve(r, c); }) {}

  // The origin is a local fake: this server is set to allow private destinations.
  void SetUp() override {
    config::Config cfg = TestConfig(dir_.Path());
    cfg.MediaProxyAllowPrivate = 1;
    server_ = TestServer::App(cfg);
    ASSERT_TRUE(server_);
    server_->Start();
  }

  // Chooses the answer by path alone; the query is cut off first. Paths not listed here, such as
  // /missing, get a 404.
  void Serve(const fakes::FakeRequest& r, fakes::FakeConn& c) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    const std::string media = MediaBytes();
    if (path == "/video/abc" || path == "/") {
      // Only this exact range gets a partial answer. Any other request, including one whose Range
      // the proxy dropped, gets the whole body, so the status tells the two apart.
      if (r.Header("Range") == "bytes=0-1023") {
        c.Respond(206, {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-1023/4096"}, {"Accept-Ranges", "bytes"}},
                  media.substr(0, 1024));
      } else {
        // X-Private stands for an origin header that must not reach the client.
        c.Respond(200, {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"X-Private", "no"}}, media);
      }
    } else if (path == "/guarded") {
      // Refuses until a Referer arrives, so success proves that the proxy tried again with one.
      if (r.Header("Referer").empty()) {
        c.Respond(403, {}, "no referer");
      } else {
        c.Respond(200, {{"Content-Type", "video/mp4"}, {"Cache-Control", "max-age=60"}}, "guarded bytes");
      }
    } else if (path == "/forbidden") {
      // Refuses even with a Referer, which shows that the retry happens once and then ends.
      c.Respond(403, {}, "never");
    } else if (path == "/always206") {
      // Answers 206 whether or not a range was asked for, so the two routes' handling of a partial
      // status can be compared.
      c.Respond(206, {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-9/4096"}}, "0123456789");
    } else if (path == "/hop") {
      // The Location is relative, so the proxy has to resolve it against the address it has just
      // fetched.
      c.Respond(302, {{"Location", "/video/final"}}, "");
    } else if (path == "/loop") {
      c.Respond(302, {{"Location", "/loop"}}, "");
    } else if (path == "/to-file") {
      c.Respond(302, {{"Location", "file:///etc/passwd"}}, "");
    } else if (path == "/video/final") {
      c.Respond(200, {{"Content-Type", "video/mp4"}}, "final");
    } else if (path == "/playlist") {
      // The mixed case of this type matters: the extension lookup is case-sensitive, so the file
      // name stays "playlist" without a suffix.
      c.Respond(200, {{"Content-Type", "application/x-mpegURL"}}, "#EXTM3U\n");
    } else if (path == "/big") {
      std::string big(2 << 20, '\0');
      for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
      c.Respond(200, {{"Content-Type", "video/mp4"}}, big);
    } else if (path == "/endless") {
      // Announces 1 GiB and writes until the reader goes away.
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1073741824\r\n\r\n");
      // At most 2000 chunks of 64 KiB are written, 125 MiB in all. That is well short of the
      // announced 1 GiB, so the transfer cannot complete normally.
      const std::string chunk(64 << 10, 'x');
      for (int i = 0; i < 2000; ++i) {
        // A failed write is how the origin learns that its reader has gone. Only this path opens
        // the gate, so running out of chunks makes the waiting test fail.
        if (!c.Write(chunk)) {
          upstream_ended_.Open();
          return;
        }
        // The pause stretches the loop to at least 20 seconds, so it is still running when the
        // client leaves. If Sleep returns false, the handler ends without opening the gate.
        if (!c.Sleep(std::chrono::milliseconds(10))) return;
      }
    } else {
      c.Respond(404, {}, "no");
    }
  }

  // The origin address is escaped as a whole, so a "?" or "&" in it stays part of the url
  // parameter. The extra text is appended as it is: it must start with "&" and have its values
  // already escaped.
  std::string Target(std::string_view route, std::string_view path, std::string_view extra = "") {
    return fmt::format("/api/v1/{}?url={}{}", route, QueryEscape(origin_.URL(std::string(path))), extra);
  }

  // Returns copies of the recorded requests for one path, ignoring the query. Tests rely on the
  // order, reading [0] as the first try and back() as the latest.
  std::vector<fakes::FakeRequest> RequestsTo(std::string_view path) {
    std::vector<fakes::FakeRequest> out;
    for (auto& r : origin_.Requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }


  fakes::FakeHttpOrigin origin_;
  // Opened from the origin's handler when the proxy stops reading, and awaited by the test body.
  Gate upstream_ended_;
};

TEST_F(MediaProxy, RetriesA403WithTheHostsOwnRootAsReferer) {
  auto r = Do("GET", Target("download", "/guarded"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "guarded bytes");
  EXPECT_EQ(r->Header("Content-Disposition"), "attachment; filename=\"guarded.mp4\"; filename*=UTF-8''guarded.mp4");
  EXPECT_EQ(r->Header("Cache-Control"), "max-age=60");
  auto reqs = RequestsTo("/guarded");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Referer"), "");
  EXPECT_EQ(reqs[1].Header("Referer"), fmt::format("http://127.0.0.1:{}/", origin_.Port()));
  for (const auto& q : reqs) EXPECT_EQ(q.Header("User-Agent"), service::kIPhoneUserAgent);

  ExpectError(Do("GET", Target("download", "/forbidden")), 502, 4220, "媒体源返回异常状态码: 403");
  // Two requests were made: the plain one and the single retry with a Referer. The second 403 is
  // then reported as a 502.
  EXPECT_EQ(RequestsTo("/forbidden").size(), 2u);
  ExpectError(Do("GET", Target("stream", "/missing")), 502, 4220, "媒体源返回异常状态码: 404");
  // A 404 is not retried, since only a 403 suggests that a Referer might help.
  EXPECT_EQ(RequestsTo("/missing").size(), 1u);
}

TEST_F(MediaProxy, StreamPassesRangesAndDownloadRefusesPartialAnswers) {
  auto part = Do("GET", Target("stream", "/video/abc"), {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(part);
  ASSERT_EQ(part->status, 206) << part->body;
  EXPECT_EQ(part->body, MediaBytes().substr(0, 1024));
  EXPECT_EQ(part->Header("Content-Range"), "bytes 0-1023/4096");
  EXPECT_EQ(part->Header("Content-Length"), "1024");
  EXPECT_EQ(part->Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(part->Header("Content-Disposition"), "inline; filename=\"abc.mp4\"; filename*=UTF-8''abc.mp4");
  // Looks at the origin's side as well: the client's Range header must have been passed on
  // unchanged.
  EXPECT_EQ(RequestsTo("/video/abc").back().Header("Range"), "bytes=0-1023");

  // The download route never forwards Range, and takes only a whole answer.
  auto whole = Do("GET", Target("download", "/video/abc"), {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  // The client asked for 1024 bytes but gets all 4096, because the origin never saw the range.
  EXPECT_EQ(whole->body, MediaBytes());
  EXPECT_EQ(whole->Header("Content-Length"), "4096");
  EXPECT_EQ(whole->Header("Content-Type"), "video/mp4");
  EXPECT_FALSE(whole->HasHeader("X-Private"));
  EXPECT_EQ(RequestsTo("/video/abc").back().Header("Range"), "");
  ExpectError(Do("GET", Target("download", "/always206")), 502, 4220, "媒体源返回异常状态码: 206");

  // The stream route relays a 206 even though this client sent no Range, where the download route
  // has just refused the same answer.
  auto stream206 = Do("GET", Target("stream", "/always206"));
  ASSERT_TRUE(stream206);
  EXPECT_EQ(stream206->status, 206);
  EXPECT_EQ(stream206->body, "0123456789");
}

TEST_F(MediaProxy, FileNamesFromTheCallerOrTheFinalAddress) {
  // The extra field is the raw tail of the query string and want is the complete
  // Content-Disposition header.
  struct Case {
    std::string path, extra, want;
  };
  // The caller's "a/b:c*d" shows both forms at once: underscores in the quoted name, and the
  // original characters percent-encoded in filename*.
  const std::vector<Case> cases = {
      {"/", "", "attachment; filename=\"media.mp4\"; filename*=UTF-8''media.mp4"},
      {"/video/abc", "&filename=" + QueryEscape("我的视频"),
       "attachment; filename=\"我的视频.mp4\"; filename*=UTF-8''%E6%88%91%E7%9A%84%E8%A7%86%E9%A2%91.mp4"},
      {"/video/abc", "&filename=" + QueryEscape("a/b:c*d"), "attachment; filename=\"a_b_c_d.mp4\"; filename*=UTF-8''a%2Fb%3Ac%2Ad.mp4"},
      {"/hop", "", "attachment; filename=\"final.mp4\"; filename*=UTF-8''final.mp4"},  // after the redirect
      {"/playlist", "", "attachment; filename=\"playlist\"; filename*=UTF-8''playlist"},
  };
  for (const auto& c : cases) {
    auto r = Do("GET", Target("download", c.path, c.extra));
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path << " " << r->body;
    EXPECT_EQ(r->Header("Content-Disposition"), c.want) << c.path << c.extra;
  }
}

TEST_F(MediaProxy, BadTargetsAndUnreachableOrigins) {
  ExpectError(Do("GET", "/api/v1/download"), 400, 4000, "url 参数不能为空");
  ExpectError(Do("GET", "/api/v1/stream?url=" + QueryEscape("file:///etc/passwd")), 400, 4000, "url 必须是合法的 http/https 链接");

  // A port nobody listens on: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind lets the kernel choose a free one, and getsockname then reads back
  // which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  std::string dead = fmt::format("http://127.0.0.1:{}/x.mp4", ntohs(addr.sin_port));
  auto r = Do("GET", "/api/v1/download?url=" + QueryEscape(dead));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  std::string msg(r->Json().at("message").as_string());
  // The prefix with the address is fixed, but the words after it come from the network library, so
  // only the start is compared.
  EXPECT_EQ(msg.rfind(fmt::format("拉取媒体资源失败: Get \"{}\": ", dead), 0), 0u) << msg;
}

TEST_F(MediaProxy, RedirectLoopsEndAfterFiveHopsAndOnlyHttpIsFollowed) {
  for (std::string_view route : {"download", "stream"}) {
    SCOPED_TRACE(route);
    // Both routes share one origin and its record of requests, so the hops are counted as a
    // difference from this starting value.
    const std::size_t before = RequestsTo("/loop").size();
    const std::string loop = origin_.URL("/loop");
    ExpectError(Do("GET", Target(route, "/loop")), 502, 4220,
                fmt::format("拉取媒体资源失败: Get \"{}\": stopped after 5 redirects", loop));
    EXPECT_EQ(RequestsTo("/loop").size() - before, 6u);  // the request and five hops

    // The message names the address that was requested, and only the scheme of the redirect
    // target.
    ExpectError(Do("GET", Target(route, "/to-file")), 502, 4220,
                fmt::format("拉取媒体资源失败: Get \"{}\": unsupported protocol scheme \"file\"",
                            origin_.URL("/to-file")));
  }
}

TEST_F(MediaProxy, LargeBodiesPassThroughUnchanged) {
  auto r = Do("GET", Target("download", "/big"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // The length is asserted first, so a truncated body is reported as such and the comparison below
  // covers the full 2 MiB.
  ASSERT_EQ(r->body.size(), std::size_t{2} << 20);
  bool same = true;
  // Uses the same formula as the origin's /big answer. The result is kept in one flag so that a
  // mismatch does not print two bodies of 2 MiB.
  for (std::size_t i = 0; i < r->body.size() && same; ++i) same = r->body[i] == static_cast<char>((i * 131) >> 3);
  EXPECT_TRUE(same);
}

TEST_F(MediaProxy, AClientThatLeavesEndsTheUpstreamTransfer) {
  HttpConn conn(server_->Port());
  // A raw connection is used so that the test can read just the head and hang up while the body is
  // still flowing.
  ASSERT_TRUE(conn.Send(BuildRequest("GET", Target("download", "/endless"))));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The announced length is passed on before the body has arrived, so the proxy is streaming and
  // not collecting the whole answer first.
  EXPECT_EQ(head->Header("Content-Length"), "1073741824");
  conn.Close();
  // The origin notices its reader (our proxy) is gone long before it would have finished.
  EXPECT_TRUE(upstream_ended_.Wait());
  // The server still serves others.
  auto r = Do("GET", Target("download", "/guarded"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// An origin that answers one request with headers only and then stays silent, reporting
// when its peer closes the connection: nothing but the proxy giving up can end it.
class StalledOrigin {
 public:
  // The socket is already listening when the constructor returns, so URL() is usable at once. A
  // connection that arrives before the thread polls waits in the backlog.
  StalledOrigin() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Must hold the size of addr before getsockname, which reads it as the buffer size and writes
    // back the length used.
    socklen_t len = sizeof addr;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd lp{listen_, POLLIN, 0};
      // Gives up after 10 seconds without a connection, so the join in the destructor cannot block
      // forever when a test fails early.
      if (::poll(&lp, 1, 10000) != 1) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      char buf[4096];
      ::recv(fd, buf, sizeof buf, 0);  // the request head (small, one read is enough here)
      // Announces 1000000 bytes of which none follow, so the proxy stays in the middle of a body.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // POLLRDHUP also wakes the poll when the peer shuts down its sending side.
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      // Being readable is not enough: recv must return 0 for an orderly close or a negative value
      // for a reset. Further bytes from the proxy or a timeout leave the gate shut, and WaitClosed
      // then reports failure.
      if (::poll(&p, 1, 10000) == 1 && ::recv(fd, buf, sizeof buf, 0) <= 0) closed_.Open();
      ::close(fd);
    });
  }
  ~StalledOrigin() {
    // The thread uses listen_ and closed_, so it has to finish before the socket is closed and the
    // members are destroyed.
    thread_.join();
    ::close(listen_);
  }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}/stall.mp4", port_); }
  bool WaitClosed() { return closed_.Wait(); }

 private:
  int listen_ = -1;
  int port_ = 0;
  Gate closed_;
  std::thread thread_;
};

TEST_F(MediaProxy, AStalledUpstreamIsAbandonedWhenTheClientLeaves) {
  StalledOrigin stalled;
  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send(BuildRequest("GET", "/api/v1/stream?url=" + QueryEscape(stalled.URL()))));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  // The status arrives although no body byte was sent, so the proxy forwards the head as soon as
  // it has it.
  EXPECT_EQ(head->status, 200);
  conn.Close();
  // No body byte ever flows, so only the hang-up of the client can end the upstream request.
  EXPECT_TRUE(stalled.WaitClosed());
}

// The media proxy with the settings as shipped: the caller names the address, so nothing on
// this machine or its networks is fetched, however the address is written.
class MediaProxyGuard : public AppServerTest {
 protected:
  // Starts without the private-destination switch that the MediaProxy fixture turns on.
  void SetUp() override { StartApp(); }

  // Every path answers 200 with "inside", so a request that slips through shows up in the body as
  // well as in the origin's record.
  fakes::FakeHttpOrigin origin_{[](const fakes::FakeRequest&, fakes::FakeConn& c) {
    c.Respond(200, {{"Content-Type", "video/mp4"}}, "inside");
  }};
};

TEST_F(MediaProxyGuard, RefusesLoopbackAndPrivateDestinationsUnlessAllowed) {
  const int port = origin_.Port();
  struct Case {
    std::string url;
    // Names the numeric address the url resolved to, not the spelling used, so every spelling of
    // loopback gives the same words.
    std::string refusal;  // the client's words after `destination `
    // False for the IPv6 row, the rows with other addresses, and the row pointing at the server's
    // own port.
    bool reaches_fake;    // with the setting on, the fake answers
  };
  const std::vector<Case> cases = {
      {fmt::format("http://127.0.0.1:{}/v.mp4", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://2130706433:{}/v.mp4", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://0x7f.1:{}/v.mp4", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://user@127.0.0.1:{}/v.mp4", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://[::1]:{}/v.mp4", port), "::1 refused: loopback address", false},
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254 refused: link-local address", false},
      {"http://10.0.0.1/v.mp4", "10.0.0.1 refused: private address", false},
      // This program's own API.
      {fmt::format("http://127.0.0.1:{}/api/v1/config", server_->Port()), "127.0.0.1 refused: loopback address", false},
  };
  for (const auto& tc : cases) {
    for (std::string_view route : {"download", "stream"}) {
      SCOPED_TRACE(fmt::format("{} {}", route, tc.url));
      auto r = Do("GET", fmt::format("/api/v1/{}?url={}", route, QueryEscape(tc.url)));
      ASSERT_TRUE(r);
      // A refusal has its own status 403 and code 4030, distinct from the 502 and 4220 of an
      // origin that fails.
      EXPECT_EQ(r->status, 403) << r->body;
      auto v = r->Json();
      ASSERT_TRUE(v.is_object()) << r->body;
      EXPECT_EQ(v.at("code").as_int64(), 4030);
      const std::string msg(v.at("message").as_string());
      EXPECT_EQ(msg, fmt::format("拉取媒体资源失败: Get \"{}\": destination {}（媒体代理默认不访问本机与内网地址；如需允许，请设置 "
                                 "media_proxy_allow_private: 1 或环境变量 MEDIA_PROXY_ALLOW_PRIVATE=1）",
                                 tc.url, tc.refusal));
    }
  }
  // The status alone would not rule out a fetch whose result was thrown away. The empty record
  // shows that no request arrived at the fake.
  EXPECT_TRUE(origin_.Requests().empty());

  // With the setting on, the loopback forms all reach the fake. (The private and link-local
  // rows are left out: they would leave this machine.)
  server_.reset();
  // The first server is gone by now, so the second one can start on the same directory with only
  // the switch changed.
  config::Config cfg = TestConfig(dir_.Path());
  cfg.MediaProxyAllowPrivate = 1;
  server_ = TestServer::App(cfg);
  ASSERT_TRUE(server_);
  server_->Start();
  for (const auto& tc : cases) {
    // This also skips the last row, whose port was that of the server just destroyed.
    if (!tc.reaches_fake) continue;
    SCOPED_TRACE(tc.url);
    auto r = Do("GET", "/api/v1/stream?url=" + QueryEscape(tc.url));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, "inside");
  }
  // Index 4 is the [::1] row, so the order of the table matters here.
  auto v6 = Do("GET", "/api/v1/stream?url=" + QueryEscape(cases[4].url));
  ASSERT_TRUE(v6);
  EXPECT_NE(v6->status, 403) << v6->body;  // the fake listens on IPv4 only: a failed connect at most
}

}  // namespace
