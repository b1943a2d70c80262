// The live FLV stream proxy: resolve the room (with a time limit of its own), then relay the
// stream host's body to the viewer as it arrives, for as long as both sides stay.
#include <chrono>

#include <boost/url/parse.hpp>

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "handler/live_handler.hpp"

namespace skyvane::handler {

namespace {

constexpr auto kResolveLimit = std::chrono::seconds(20);

// An absolute http(s) address with a host.
bool PlayableURL(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u) return false;
  std::string_view scheme = u->scheme();
  return (EqualFoldASCII(scheme, "http") || EqualFoldASCII(scheme, "https")) && !u->encoded_host().empty();
}

}  // namespace

void LiveHandler::Stream(net::RequestContext& c) {
  std::string url = Trimmed(c.Query("url"));
  if (url.empty()) return Fail(c, 400, 4000, "url 参数不能为空");
  std::string quality = qualityParam(c);
  std::string cookie = requestCookie(c);

  // The limit covers the resolution only; the viewing lasts as long as the viewer stays.
  Result<model::LiveParseResult> res = [&] {
    auto [ctx, cancel] = WithTimeout(c.Ctx(), kResolveLimit);
    auto r = live_->Parse(ctx, url, quality, cookie);
    cancel();
    return r;
  }();
  if (!res) return FailError(c, res.error());
  if (!res->Stream) return Fail(c, 422, 4000, "主播当前未开播，无法观看直播");

  std::string address = Trimmed(res->Stream->RecordURL);
  if (address.empty()) address = Trimmed(res->Stream->FlvURL);
  if (!PlayableURL(address)) return Fail(c, 502, 4220, "解析得到的直播流地址非法");

  // Only the headers the stream host needs: nothing of the viewer's request is passed on.
  net::ClientRequest req = net::ClientRequest::Get(address);
  for (const auto& [name, value] : res->Stream->Headers) {
    if (TrimSpace(name).empty() || value.empty()) continue;
    req.headers.Set(net::CanonicalHeaderKey(name), value);
  }

  bool streaming = false;
  int upstream_status = 0;
  auto sent = streamClient_.Stream(
      c.Ctx(), req,
      [&](const net::ClientResponseHead& head) {
        upstream_status = head.status;
        if (head.status != 200) return net::Flow::Stop;
        c.SetHeader("Content-Type", "video/x-flv");
        c.SetHeader("Cache-Control", "no-cache");
        c.Writer().WriteHeader(200);
        streaming = true;
        // The player sees the answer start before the first tag arrives.
        return c.Writer().Flush() ? net::Flow::Continue : net::Flow::Stop;
      },
      [&](std::string_view chunk) { return c.Writer().Write(chunk) ? net::Flow::Continue : net::Flow::Stop; });

  if (streaming) {
    // Once the body has begun a failure cannot be reported: end the connection without the
    // closing chunk so the player does not take a broken stream for a finished one.
    if (!sent) c.Writer().Abandon();
    return;
  }
  if (!sent) return Fail(c, 502, 4220, "拉取直播流失败: " + UserMessage(sent.error()));
  Fail(c, 502, 4220, "直播源返回异常状态码: " + std::to_string(upstream_status));
}

}  // namespace skyvane::handler
