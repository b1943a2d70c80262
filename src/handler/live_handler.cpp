#include "handler/live_handler.hpp"

#include "core/strings.hpp"
#include "danmaku/store_errors.hpp"
#include "handler/envelope.hpp"
#include "live/platforms.hpp"

namespace skyvane::handler {

std::string LiveHandler::qualityParam(const net::RequestContext& c) {
  auto q = c.QueryOpt("quality");
  return q ? Trimmed(*q) : std::string("OD");
}

net::HttpClient LiveHandler::NewStreamClient() {
  net::ClientOptions o;
  o.response_header_timeout = std::chrono::seconds(30);
  // Large reads keep the relay from being syscall-bound; curl still hands over whatever has
  // arrived at once, so a live stream gains no delay.
  o.receive_buffer_bytes = 512 << 10;
  return net::HttpClient(o);
}

void LiveHandler::Platforms(net::RequestContext& c) {
  auto rows = live::LivePlatforms();
  json::array list;
  for (const auto& p : rows) list.push_back(live::ToJSON(p));
  OK(c, json::object{{"total", rows.size()}, {"platforms", std::move(list)}});
}

void LiveHandler::Parse(net::RequestContext& c) {
  std::string url = Trimmed(c.Query("url"));
  auto res = live_->Parse(c.Ctx(), url, qualityParam(c), requestCookie(c));
  if (!res) return FailError(c, res.error());
  OK(c, model::ToJSON(*res));
}

void failDanmaku(net::RequestContext& c, const Error& err) {
  if (Is(err, danmaku::ErrArchiveNotFound) || Is(err, danmaku::ErrIllegalPath)) {
    return Fail(c, 404, 4040, "弹幕记录不存在或已被清理");
  }
  if (Is(err, danmaku::ErrInvalidFilter)) {
    return Fail(c, 400, 4000,
                "弹幕筛选参数非法：type 仅支持 chat/gift/like/member/follow/super_chat/guard/other/status/system/error");
  }
  Fail(c, 500, 5000, err.Text());
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  text = TrimSpace(text);
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view piece = TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::int64_t atoiOrZero(std::string_view text) { return ParseInt64(TrimSpace(text)).value_or(0); }

}  // namespace skyvane::handler
