// A platform that cannot be asked, as the user reads it: the live parse and a watch task's poll
// name the host and the next step in one Chinese sentence, for every way the request can fail
// (no such name, nothing listening, no answer in time, a TLS failure, a refusal, a server
// error), and keep the failure's sentinel so the services still tell the kinds apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "fakes/fake_http_origin.hpp"
#include "live/live_service.hpp"
#include "live/registry.hpp"
#include "net/outside_failure.hpp"
#include "net/unreachable.hpp"
#include "service/record_service.hpp"
#include "service/watch_service.hpp"
#include "sites/site_http.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"

namespace skyvane::service {
namespace {

using namespace std::chrono_literals;
using testsupport::ClosedPort;
using testsupport::TempDir;

// Rooms on outside.test.invalid: the room information is one GET of the address the test
// chooses, through the request layer the platform modules use, with a short limit of the
// parser's own like the real parsers keep.
class FetchingRoomParser : public live::Parser {
 public:
  void SetTarget(std::string url) {
    std::lock_guard lk(mu_);
    target_ = std::move(url);
  }
  Result<live::RoomInfo> GetRoomInfo(const Context& ctx, std::string_view, std::string_view) const override {
    std::string target;
    {
      std::lock_guard lk(mu_);
      target = target_;
    }
    auto [call, cancel] = WithTimeout(ctx, 1500ms);
    sites::SiteHttp http("outside", "", "");
    auto body = http.Get(call, target);
    if (!body) return Fail(body.error());
    return live::RoomInfo{"主播", "标题", false, false, ""};
  }
  Result<live::StreamInfo> GetStreamURL(const Context&, std::string_view, std::string_view,
                                        std::string_view) const override {
    return Fail(Error::New("offline"));
  }
  bool Match(std::string_view url) const override { return url.find("outside.test.invalid") != url.npos; }
  std::string Platform() const override { return "outsidetest"; }

 private:
  mutable std::mutex mu_;
  std::string target_;
};

// Answers every connection at once with a few bytes of plain text and closes it: what a TLS
// client meets at a port that does not speak TLS.
class PlainTextListener {
 public:
  PlainTextListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (stopping_) return;
          continue;
        }
        constexpr std::string_view kReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)::send(c, kReply.data(), kReply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~PlainTextListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::jthread thread_;
};

struct OutsideCase {
  std::string name;
  std::string url;
  std::string host;
  std::string sentence;
  const Error* sentinel;
  std::string reason;  // what the interface picks its next step by
};

// The ASCII words a sentence may hold besides the host: anything else is the library's text.
void ExpectNoLibraryWords(std::string text, const std::string& host) {
  for (auto at = text.find(host); at != std::string::npos; at = text.find(host)) text.erase(at, host.size());
  std::string word;
  auto check = [&] {
    if (word.size() >= 3 && word != "HTTP" && word != "Cookie" && word != "TLS") ADD_FAILURE() << "library word " << word;
    word.clear();
  };
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word.push_back(c);
    } else {
      check();
    }
  }
  check();
}

class OutsideFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    parser_ = std::make_shared<FetchingRoomParser>();
    registry_.Register(parser_);
  }

  // One table for both paths; the fakes live as long as the fixture.
  std::vector<OutsideCase> Cases() {
    const std::string origin = "127.0.0.1:" + std::to_string(origin_.Port());
    return {
        {"a name that does not resolve", "http://room.outside-fail.invalid/room/1", "room.outside-fail.invalid",
         "无法连接 room.outside-fail.invalid，请检查网络或在设置中填写代理", &net::ErrUnreachable, "unreachable"},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_.Port()) + "/room/1", "127.0.0.1",
         "无法连接 127.0.0.1，请检查网络或在设置中填写代理", &net::ErrUnreachable, "unreachable"},
        {"no answer within the parser's limit", "http://" + origin + "/stall", "127.0.0.1",
         "连接 127.0.0.1 超时，请检查网络或在设置中填写代理后重试", &ErrDeadlineExceeded, "unreachable"},
        {"TLS spoken to a port that answers plain text",
         "https://127.0.0.1:" + std::to_string(plain_.Port()) + "/room/1", "127.0.0.1",
         "与 127.0.0.1 的安全连接（TLS）失败，请检查网络、系统时间或设置中的代理", &net::ErrTLSFailed, "unreachable"},
        {"a refusal, the key in the query not repeated", "http://" + origin + "/403?access_key=SECRET", "127.0.0.1",
         "127.0.0.1 拒绝了请求（HTTP 403），可能需要在设置中填写 Cookie", &net::ErrHTTPStatus, "refused"},
        {"a server error", "http://" + origin + "/502", "127.0.0.1",
         "127.0.0.1 暂时无法提供服务（HTTP 502），请稍后重试", &net::ErrHTTPStatus, "upstream"},
    };
  }

  ClosedPort closed_;
  PlainTextListener plain_;
  fakes::FakeHttpOrigin origin_{[](const fakes::FakeRequest& req, fakes::FakeConn& conn) {
    if (req.target.starts_with("/stall")) {
      conn.Sleep(5min);  // until the fixture stops the server
    } else if (req.target.starts_with("/403")) {
      conn.Respond(403, {{"Content-Type", "text/plain"}}, "forbidden");
    } else {
      conn.Respond(502, {{"Content-Type", "text/plain"}}, "bad gateway");
    }
  }};
  std::shared_ptr<FetchingRoomParser> parser_;
  live::Registry registry_;
};

TEST_F(OutsideFailures, LiveParseNamesTheHostAndTheNextStep) {
  live::LiveService svc(registry_);
  testsupport::LogCapture log;
  for (const auto& tc : Cases()) {
    SCOPED_TRACE(tc.name);
    parser_->SetTarget(tc.url);
    auto r = svc.Parse(Context::Background(), "https://outside.test.invalid/room/1", "", "");
    ASSERT_FALSE(r);
    const Error& err = r.error();
    EXPECT_EQ(err.Text(), "获取直播间信息失败: " + tc.sentence);
    EXPECT_EQ(err.Kind(), KindUpstream);
    EXPECT_TRUE(Is(err, *tc.sentinel));
    ExpectNoLibraryWords(err.Text(), tc.host);
    EXPECT_EQ(err.Text().find("SECRET"), std::string::npos);
  }
  // The library's own words are not lost: the log has them.
  EXPECT_NE(log.Text().find("Could not resolve host"), std::string::npos) << log.Text();
}

TEST_F(OutsideFailures, WatchTaskShowsTheSentenceAfterItsPoll) {
  TempDir dir;
  auto records = RecordService::WithResolver(
      (dir.Path() / "records").string(), 1,
      [](const Context&, const std::string&, const std::string&, const std::string&) -> Result<recorder::Resolution> {
        return Fail(Error::New("not used"));
      });
  ASSERT_TRUE(records) << records.error().Text();
  config::WatchConfig cfg;
  cfg.Dir = (dir.Path() / "watch").string();
  cfg.DanmakuDir = (dir.Path() / "danmaku").string();
  auto watch = WatchService::NewWatchService(cfg, records->get(), nullptr, nullptr, &registry_);
  ASSERT_TRUE(watch) << watch.error().Text();

  for (const auto& tc : Cases()) {
    SCOPED_TRACE(tc.name);
    parser_->SetTarget(tc.url);
    auto added = (*watch)->Add("https://outside.test.invalid/room/1", "", false, false, 300, 0, "");
    ASSERT_TRUE(added) << added.error().Text();
    std::optional<watch::View> seen;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      auto v = (*watch)->Manager().Get(added->ID);
      if (v && v->FailStreak > 0) {
        seen = *v;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(seen) << "the task's poll never failed";
    EXPECT_EQ(seen->Status, watch::StatusError);
    EXPECT_EQ(seen->LastError, "获取直播间信息失败: " + tc.sentence);
    EXPECT_EQ(seen->LastErrorReason, tc.reason);
    ExpectNoLibraryWords(seen->LastError, tc.host);
    ASSERT_TRUE((*watch)->Remove(added->ID));
  }
}

}  // namespace
}  // namespace skyvane::service
