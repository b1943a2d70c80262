#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/strings.hpp"

namespace skyvane::testsupport {

namespace {

constexpr int kReadTimeoutMs = 10'000;


bool HasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (EqualFoldASCII(k, name)) return true;
  }
  return false;
}

}  // namespace

// ---- TempDir, StdoutCapture ----

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "skyvane-http-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

StdoutCapture::StdoutCapture() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "skyvane-stdout-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return;
  }
  file_ = tmpl;
  std::fflush(stdout);
  saved_fd_ = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

StdoutCapture::~StdoutCapture() {
  Restore();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

void StdoutCapture::Restore() {
  if (saved_fd_ < 0) return;
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  saved_fd_ = -1;
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  std::ifstream in(file_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- responses and requests ----

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view name) const { return testsupport::HasHeader(headers, name); }

json::value HttpResponse::Json() const {
  auto v = json::Decode(body);
  return v ? std::move(*v) : json::value(nullptr);
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void ExpectError(const std::optional<HttpResponse>& r, int status, int code, std::string_view message) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status) << r->body;
  auto v = r->Json();
  ASSERT_TRUE(v.is_object()) << r->body;
  EXPECT_EQ(v.at("code").as_int64(), code) << r->body;
  EXPECT_EQ(v.at("message").as_string(), message);
  EXPECT_FALSE(v.as_object().contains("data")) << r->body;
}

std::string BuildRequest(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  if (!HasHeader(headers, "Host")) out += "Host: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (!body.empty() && !HasHeader(headers, "Content-Length") && !HasHeader(headers, "Transfer-Encoding")) {
    out += fmt::format("Content-Length: {}\r\n", body.size());
  }
  out += "\r\n";
  out.append(body);
  return out;
}

// ---- HttpConn ----

HttpConn::HttpConn(std::uint16_t port, bool connect_now) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect_now) Connect();
}

bool HttpConn::Connect() {
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

HttpConn::~HttpConn() { Close(); }

void HttpConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HttpConn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpConn::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpConn::Fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, kReadTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char tmp[64 * 1024];
  ssize_t n;
  do {
    n = ::recv(fd_, tmp, sizeof tmp, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> HttpConn::ReadLine() {
  for (;;) {
    auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

bool HttpConn::ReadExact(std::size_t n, std::string& out) {
  while (buf_.size() < n) {
    if (!Fill()) return false;
  }
  out.append(buf_, 0, n);
  buf_.erase(0, n);
  return true;
}

std::optional<HttpResponse> HttpConn::ReadHead() {
  HttpResponse r;
  auto status_line = ReadLine();
  if (!status_line) return std::nullopt;
  // "HTTP/1.1 200 OK"
  auto sp1 = status_line->find(' ');
  if (sp1 == std::string::npos) return std::nullopt;
  auto sp2 = status_line->find(' ', sp1 + 1);
  auto code = ParseInt64(status_line->substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1));
  if (!code) return std::nullopt;
  r.status = static_cast<int>(*code);
  if (sp2 != std::string::npos) r.reason = status_line->substr(sp2 + 1);
  for (;;) {
    auto line = ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) return std::nullopt;
    r.headers.emplace_back(line->substr(0, colon), Trimmed(std::string_view(*line).substr(colon + 1)));
  }
  r.chunked = EqualFoldASCII(r.Header("Transfer-Encoding"), "chunked");
  return r;
}

bool HttpConn::NextChunk(std::string& data, bool& last) {
  auto size_line = ReadLine();
  if (!size_line) return false;
  std::size_t size = 0;
  try {
    size = std::stoul(*size_line, nullptr, 16);
  } catch (...) {
    return false;
  }
  last = size == 0;
  data.clear();
  if (last) {
    ReadLine();  // the blank line after the last chunk (no trailers are sent)
    return true;
  }
  if (!ReadExact(size, data)) return false;
  auto crlf = ReadLine();
  return crlf && crlf->empty();
}

std::optional<std::string> HttpConn::ReadChunk() {
  std::string data;
  bool last = false;
  if (!NextChunk(data, last) || last) return std::nullopt;
  return data;
}

std::optional<HttpResponse> HttpConn::Read(bool head_request) {
  auto r = ReadHead();
  if (!r) return std::nullopt;
  // 1xx answers (100 Continue) precede the real one.
  while (r->status >= 100 && r->status < 200 && r->status != 101) {
    r = ReadHead();
    if (!r) return std::nullopt;
  }
  if (head_request || r->status == 204 || r->status == 304 || r->status == 101) return r;
  if (r->chunked) {
    // Tell a clean end (terminating chunk) from a broken one.
    for (;;) {
      std::string data;
      bool last = false;
      if (!NextChunk(data, last)) return std::nullopt;
      if (last) return r;
      r->body += data;
      r->chunks.push_back(std::move(data));
    }
  }
  if (r->HasHeader("Content-Length")) {
    auto len = ParseInt64(r->Header("Content-Length"));
    if (!len || *len < 0) return std::nullopt;
    if (!ReadExact(static_cast<std::size_t>(*len), r->body)) return std::nullopt;
    return r;
  }
  // Delimited by the end of the connection.
  while (Fill()) {
  }
  r->body = std::move(buf_);
  buf_.clear();
  return r;
}

std::optional<HttpResponse> HttpConn::Do(std::string_view method, std::string_view target, const Headers& headers,
                                         std::string_view body) {
  if (!Send(BuildRequest(method, target, headers, body))) return std::nullopt;
  return Read(method == "HEAD");
}

bool HttpConn::PeerClosed() {
  for (;;) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;  // still open and silent
    char tmp[64 * 1024];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // end of stream or reset
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
}

std::optional<HttpResponse> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                  const Headers& headers, std::string_view body) {
  HttpConn conn(port);
  if (!conn.Connected()) return std::nullopt;
  return conn.Do(method, target, headers, body);
}

// ---- servers ----

config::Config TestConfig(const std::filesystem::path& dir, std::string token) {
  config::Config cfg = config::Defaults();
  cfg.Port = "0";
  cfg.ServerMode = "test";
  cfg.APIToken = std::move(token);
  cfg.Record.Dir = (dir / "records").string();
  // A nearly full disk on the test machine must not refuse the tests' recordings.
  cfg.Record.MinFreeMB = 0;
  cfg.Watch.Dir = (dir / "watch").string();
  cfg.Watch.DanmakuDir = (dir / "danmaku").string();
  cfg.Plugin.FFMpegDir = (dir / "plugin" / "ffmpeg").string();
  cfg.Log.Dir = (dir / "logs").string();
  cfg.RuntimePath = (dir / "config.local.yaml").string();
  // The data root also holds VOD downloads, which otherwise go to the user's cache.
  cfg.DataDir = dir.string();
  return cfg;
}

service::APILogPage LogRows(router::App& app) {
  service::APILogQuery q;
  q.PageSize = 100;
  return app.apiLogs->List(q);
}

std::unique_ptr<TestServer> TestServer::App(const config::Config& cfg) {
  auto s = router::NewServer(cfg);
  if (!s) {
    ADD_FAILURE() << "NewServer: " << s.error().Text();
    return nullptr;
  }
  std::unique_ptr<TestServer> t(new TestServer);
  t->server_ = std::move(*s);
  t->engine_ = &t->server_.app->engine;
  t->http_ = t->server_.http.get();
  return t;
}

std::unique_ptr<TestServer> TestServer::Bare(net::Engine& engine, net::ServerLimits limits) {
  auto t = Bare([&engine](net::RequestContext& c) { engine.Serve(c); }, limits);
  t->engine_ = &engine;
  return t;
}

std::unique_ptr<TestServer> TestServer::Bare(net::HttpServer::Handler handler, net::ServerLimits limits) {
  std::unique_ptr<TestServer> t(new TestServer);
  t->owned_http_ = std::make_unique<net::HttpServer>("127.0.0.1:0", std::move(handler), limits);
  t->http_ = t->owned_http_.get();
  return t;
}

TestServer::~TestServer() { Stop(); }

net::Engine& TestServer::Engine() { return *engine_; }

void TestServer::Start() {
  auto r = http_->Listen();
  if (!r) {
    ADD_FAILURE() << "Listen: " << r.error().Text();
    return;
  }
  started_ = true;
  serve_ = std::thread([h = http_] {
    auto r = h->Serve();
    if (!r && !Is(r.error(), net::ErrServerClosed)) ADD_FAILURE() << "Serve: " << r.error().Text();
  });
}

void TestServer::Stop() {
  if (http_ != nullptr) http_->Close();
  if (serve_.joinable()) serve_.join();
}

// ---- test helpers ----

void Gate::Open() {
  std::lock_guard lk(mu_);
  ++opened_;
  cv_.notify_all();
}

bool Gate::Wait(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return opened_ >= n; });
}

void BareServerTest::SetUp() {
  engine_.SetMode(net::Mode::Test);
  engine_.GET("/ok", [](net::RequestContext& c) { c.String(200, "fine"); });
  engine_.POST("/echo", [](net::RequestContext& c) { c.String(200, c.Body()); });
}

void BareServerTest::TearDown() { server_.reset(); }

void BareServerTest::Start(net::ServerLimits limits) {
  server_ = TestServer::Bare(engine_, limits);
  server_->Start();
}

std::optional<HttpResponse> BareServerTest::Do(std::string_view method, std::string_view target, const Headers& h,
                                               std::string_view body) {
  return Fetch(server_->Port(), method, target, h, body);
}

void BareServerTest::ExpectHealthy() {
  auto r = Do("GET", "/ok");
  ASSERT_TRUE(r) << "server stopped answering";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "fine");
}

void AppServerTest::StartApp(std::string token, const std::function<void(net::Engine&)>& routes) {
  server_ = TestServer::App(TestConfig(dir_.Path(), std::move(token)));
  ASSERT_TRUE(server_);
  if (routes) routes(server_->Engine());
  server_->Start();
}

std::optional<HttpResponse> AppServerTest::Do(std::string_view method, std::string_view target, const Headers& h,
                                              std::string_view body) {
  return Fetch(server_->Port(), method, target, h, body);
}

}  // namespace skyvane::testsupport
