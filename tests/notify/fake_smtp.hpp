// A minimal SMTP receiver on 127.0.0.1 for the e-mail channel: greets, answers EHLO without
// STARTTLS (or refuses STARTTLS when asked), and records envelope and data of each message.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::notifytest {

struct ReceivedMail {
  std::string from;
  std::vector<std::string> rcpt;
  std::string data;
};

class FakeSmtp {
 public:
  FakeSmtp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { Accept(); });
  }
  ~FakeSmtp() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  std::vector<ReceivedMail> Mails() const {
    std::lock_guard lk(mu_);
    return mails_;
  }
  std::vector<std::string> Commands() const {
    std::lock_guard lk(mu_);
    return commands_;
  }

 private:
  void Accept() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Serve(c);
      ::close(c);
    }
  }
  bool Line(int c, std::string& buf, std::string& line) {
    for (;;) {
      auto nl = buf.find("\r\n");
      if (nl != std::string::npos) {
        line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        return true;
      }
      char tmp[4096];
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
  static void Say(int c, std::string_view s) { (void)::send(c, s.data(), s.size(), MSG_NOSIGNAL); }
  void Serve(int c) {
    Say(c, "220 fake.local ESMTP\r\n");
    std::string buf, line;
    ReceivedMail mail;
    while (Line(c, buf, line)) {
      {
        std::lock_guard lk(mu_);
        commands_.push_back(line);
      }
      std::string verb = line.substr(0, line.find(' '));
      for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO") {
        Say(c, "250-fake.local\r\n250 8BITMIME\r\n");
      } else if (verb == "HELO") {
        Say(c, "250 fake.local\r\n");
      } else if (verb == "STARTTLS") {
        Say(c, "454 TLS not available\r\n");
      } else if (verb == "MAIL") {
        mail = {};
        mail.from = line.substr(line.find(':') + 1);
        Say(c, "250 ok\r\n");
      } else if (verb == "RCPT") {
        mail.rcpt.push_back(line.substr(line.find(':') + 1));
        Say(c, "250 ok\r\n");
      } else if (verb == "DATA") {
        Say(c, "354 go ahead\r\n");
        std::string data;
        while (Line(c, buf, line) && line != ".") data += line + "\r\n";
        mail.data = data;
        {
          std::lock_guard lk(mu_);
          mails_.push_back(mail);
        }
        Say(c, "250 queued\r\n");
      } else if (verb == "QUIT") {
        Say(c, "221 bye\r\n");
        return;
      } else {
        Say(c, "502 not implemented\r\n");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<ReceivedMail> mails_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace skyvane::notifytest
