#include "notify/smtp.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>

namespace skyvane::notify {

namespace {

struct Upload {
  std::string data;
  std::size_t at = 0;
};

std::size_t ReadMail(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t room = size * n;
  std::size_t take = std::min(room, up->data.size() - up->at);
  std::memcpy(buf, up->data.data() + up->at, take);
  up->at += take;
  return take;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

std::string Angle(const std::string& addr) {
  if (addr.find('<') != std::string::npos) return addr.substr(addr.find('<'));
  return "<" + addr + ">";
}

// A header's address, its display name encoded when it is not plain ASCII (RFC 2047).
std::string HeaderAddress(const std::string& addr) {
  auto open = addr.rfind('<');
  if (open == std::string::npos || open == 0) return addr;
  std::string name = addr.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || name.empty()) return addr;
  return fmt::format("=?UTF-8?B?{}?= {}", Base64Encode(name), addr.substr(open));
}

std::string Wrap76(const std::string& b64) {
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

}  // namespace

std::string BuildMail(const ChannelConfig& c, const Message& m, SysTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string to;
  for (const auto& r : c.To) to += (to.empty() ? "" : ", ") + HeaderAddress(r);
  std::string out;
  out += fmt::format("Date: {}\r\n", date);
  out += fmt::format("From: {}\r\n", HeaderAddress(c.From));
  out += fmt::format("To: {}\r\n", to);
  out += fmt::format("Subject: =?UTF-8?B?{}?=\r\n", Base64Encode(m.Title));
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += Wrap76(Base64Encode(m.Body));
  return out;
}

Answer SendMail(const Context& ctx, const ChannelConfig& c, const Message& m, SysTime now,
                std::chrono::milliseconds timeout) {
  const bool ssl = c.Security == "ssl";
  const std::int64_t port = c.Port > 0 ? c.Port : (ssl ? 465 : 587);
  const std::string url = fmt::format("{}://{}:{}", ssl ? "smtps" : "smtp", c.Host, port);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return {Verdict::Fail, "无法初始化邮件发送"};
  CURL* e = h.get();
  Upload up{BuildMail(c, m, now)};
  curl_slist* rcpt = nullptr;
  for (const auto& r : c.To) rcpt = curl_slist_append(rcpt, Angle(r).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(rcpt, curl_slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, Angle(c.From).c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadMail);
  curl_easy_setopt(e, CURLOPT_READDATA, &up);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.data.size()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long>(timeout.count(), 30000)));
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
  // STARTTLS is required unless the user chose a plain connection: a server that does not
  // offer it fails the send instead of receiving the password in the clear.
  if (!ssl) curl_easy_setopt(e, CURLOPT_USE_SSL, c.Security == "none" ? CURLUSESSL_NONE : CURLUSESSL_ALL);
  if (!c.Username.empty()) {
    curl_easy_setopt(e, CURLOPT_USERNAME, c.Username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.Password.c_str());
  }
  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK) return {};
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return {Verdict::Retry, "邮件发送失败: " + detail};
    case CURLE_USE_SSL_FAILED:
      return {Verdict::Fail, "邮件服务器不支持 STARTTLS: " + detail};
    default:
      return {Verdict::Fail, "邮件发送失败: " + detail};
  }
}

}  // namespace skyvane::notify
