#include "fakes/fake_http_origin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include <fmt/format.h>

namespace skyvane::fakes {

namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses the request head (without the blank line).
FakeRequest ParseHead(std::string_view head) {
  FakeRequest req;
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view field = head.substr(0, eol);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(field.substr(0, colon)), std::string(Trim(field.substr(colon + 1))));
  }
  return req;
}

}  // namespace

std::string FakeRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

bool FakeConn::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping_) return false;
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FakeConn::Respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, Reason(status));
  for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
  out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out += body;
  return Write(out);
}

bool FakeConn::Sleep(std::chrono::milliseconds d) { return server_.SleepFor(d); }

FakeHttpOrigin::FakeHttpOrigin(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0) {
    std::abort();  // a test machine without loopback cannot run these tests at all
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakeHttpOrigin::~FakeHttpOrigin() { Stop(); }

std::string FakeHttpOrigin::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<FakeRequest> FakeHttpOrigin::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void FakeHttpOrigin::Stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lk(mu_);
    cv_.notify_all();
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  close(listen_fd_);
  // The accept loop has ended, so no thread is added any more.
  for (auto& t : conn_threads_) t.join();
}

void FakeHttpOrigin::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR && !stopping_) continue;
      return;
    }
    std::lock_guard lk(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.insert(fd);
    conn_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeHttpOrigin::Serve(int fd) {
  std::string buf;
  auto fill = [&]() {
    char tmp[16384];
    ssize_t n;
    do {
      n = recv(fd, tmp, sizeof tmp, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t end;
    bool open = true;
    while (open && (end = buf.find("\r\n\r\n")) == std::string::npos) open = fill();
    if (!open) break;
    FakeRequest req = ParseHead(std::string_view(buf).substr(0, end));
    buf.erase(0, end + 4);
    std::size_t want = static_cast<std::size_t>(std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10));
    while (open && buf.size() < want) open = fill();
    if (!open) break;
    req.body = buf.substr(0, want);
    buf.erase(0, want);
    {
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    FakeConn conn(*this, fd);
    handler_(req, conn);
    if (conn.close_after_ || stopping_) break;
  }
  std::lock_guard lk(mu_);
  open_fds_.erase(fd);
  close(fd);
}

bool FakeHttpOrigin::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !cv_.wait_for(lk, d, [&] { return stopping_.load(); });
}

}  // namespace skyvane::fakes
