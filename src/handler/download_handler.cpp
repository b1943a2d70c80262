#include "handler/download_handler.hpp"

#include <chrono>
#include <fmt/format.h>

#include "core/strings.hpp"
#include "handler/download_naming.hpp"
#include "handler/envelope.hpp"
#include "service/douyin_quality.hpp"

namespace skyvane::handler {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kForwarded[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                                           "Cache-Control"};

bool Accepted(int status, bool stream) { return status == 200 || (stream && status == 206); }

}  // namespace

std::shared_ptr<const net::HttpClient> DownloadHandler::NewClient(bool allow_private) {
  net::ClientOptions o;
  o.public_destinations_only = !allow_private;
  o.response_header_timeout = 30s;
  // Media runs to hundreds of megabytes: large reads keep the copy from being syscall-bound.
  o.receive_buffer_bytes = 512 << 10;
  return std::make_shared<const net::HttpClient>(o);
}

void DownloadHandler::Download(net::RequestContext& c) { doProxy(c, false); }
void DownloadHandler::Stream(net::RequestContext& c) { doProxy(c, true); }

void DownloadHandler::doProxy(net::RequestContext& c, bool stream) {
  auto target = parseTarget(c.Query("url"));
  if (!target) return Fail(c, 400, 4000, target.error().Text());
  const std::string filename = c.Query("filename");

  net::ClientRequest req;
  req.url = *target;
  req.headers.Set("User-Agent", std::string(service::kIPhoneUserAgent));
  if (stream) {
    if (std::string_view range = c.Header("Range"); !range.empty()) req.headers.Set("Range", std::string(range));
  }

  // proxyGet: one attempt; a 403 on the first attempt is only noted, the body left unread.
  bool first = true;
  int refused = 0;  // an upstream status that is not passed on
  auto on_head = [&](const net::ClientResponseHead& head) {
    if (first && head.status == 403) {
      refused = 403;
      return net::Flow::Stop;
    }
    if (!Accepted(head.status, stream)) {
      refused = head.status;
      return net::Flow::Stop;
    }
    refused = 0;
    auto& w = c.Writer();
    std::string name = buildFilename(filename, head.final_url, head.headers.Get("Content-Type"));
    w.Header().Set("Content-Disposition", contentDisposition(name, stream));
    for (auto key : kForwarded) {
      if (std::string_view v = head.headers.Get(key); !v.empty()) w.Header().Set(key, std::string(v));
    }
    w.WriteHeader(head.status);
    // The head goes out before the first byte, so players see the type and length at once.
    w.Flush();
    return net::Flow::Continue;
  };
  auto on_data = [&](std::string_view chunk) {
    return c.Writer().Write(chunk) ? net::Flow::Continue : net::Flow::Stop;
  };

  // The request is bound to the client's context: when the client hangs up the transfer ends.
  auto result = client_->Stream(c.Ctx(), req, on_head, on_data);
  if (result && refused == 403) {
    first = false;
    req.headers.Set("Referer", refererFor(*target));
    result = client_->Stream(c.Ctx(), req, on_head, on_data);
  }
  if (c.Writer().Committed()) {
    // Headers are out: a broken transfer just ends the response, and the connection is not
    // reused for a body that may be short of its announced length.
    if (!result || result->stopped) c.Writer().Abandon();
    return;
  }
  if (!result && Is(result.error(), net::ErrForbiddenDestination)) {
    return Fail(c, 403, 4030,
                "拉取媒体资源失败: " + result.error().Text() +
                    "（媒体代理默认不访问本机与内网地址；如需允许，请设置 media_proxy_allow_private: 1 或环境变量 "
                    "MEDIA_PROXY_ALLOW_PRIVATE=1）");
  }
  if (!result) return Fail(c, 502, 4220, "拉取媒体资源失败: " + result.error().Text());
  return Fail(c, 502, 4220, fmt::format("媒体源返回异常状态码: {}", refused));
}

}  // namespace skyvane::handler
