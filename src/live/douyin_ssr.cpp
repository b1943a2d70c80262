#include "live/douyin_ssr.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "core/strings.hpp"
#include "live/douyin_page.hpp"
#include "net/http_client.hpp"
#include "net/unreachable.hpp"

namespace skyvane::live {

namespace {

constexpr auto kPageLimit = std::chrono::seconds(20);
// Room pages are about a megabyte; anything far beyond that is not a room page.
constexpr std::size_t kMaxPageBytes = 32u << 20;

constexpr std::array<std::string_view, 4> kKeyOrder = {"FULL_HD1", "HD1", "SD2", "SD1"};

}  // namespace

std::string extractRoomID(std::string_view url) {
  url = url.substr(0, url.find('?'));
  url = url.substr(0, url.find('#'));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<std::string_view> douyinQualityKey(std::string_view tag) {
  if (tag == "OD" || tag == "BD") return "FULL_HD1";
  if (tag == "UHD" || tag == "HD") return "HD1";
  if (tag == "SD") return "SD2";
  if (tag == "LD") return "SD1";
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> pickDouyinFlv(const std::map<std::string, std::string>& flv,
                                                                 std::string_view quality) {
  auto address = [&](std::string_view key) -> const std::string* {
    auto it = flv.find(std::string(key));
    return it == flv.end() || it->second.empty() ? nullptr : &it->second;
  };
  std::string_view wanted = douyinQualityKey(ToUpperASCII(quality)).value_or("FULL_HD1");
  if (const auto* a = address(wanted)) return std::pair{std::string(wanted), *a};

  std::size_t at = 0;
  while (at < kKeyOrder.size() && kKeyOrder[at] != wanted) ++at;
  std::vector<std::string_view> order;
  if (at == kKeyOrder.size()) {
    order.assign(kKeyOrder.begin(), kKeyOrder.end());
  } else {
    order.assign(kKeyOrder.begin() + at + 1, kKeyOrder.end());  // lower qualities first
    order.insert(order.end(), kKeyOrder.begin(), kKeyOrder.begin() + at);
  }
  for (auto key : order) {
    if (const auto* a = address(key)) return std::pair{std::string(key), *a};
  }
  return std::nullopt;
}

std::string qualityTag(std::string_view quality, std::string_view delivered_key) {
  std::string tag = normalizeQuality(quality);
  auto key = douyinQualityKey(tag);
  return key && *key == delivered_key ? tag : std::string(delivered_key);
}

bool douyinSSRParser::Match(std::string_view url) const { return url.find(hosts::kDouyinLive) != url.npos; }

Result<douyinSSRParser::Page> douyinSSRParser::fetchRoomPage(const Context& ctx, std::string_view room_id,
                                                           std::string_view cookie) const {
  Page page;
  if (cookie.find("ttwid=") == std::string_view::npos) {
    auto ttwid = opts_.cache->getTtwid(ctx, opts_.root_url);
    if (!ttwid) return Fail(ttwid.error());
    page.anonymous_ttwid = std::move(*ttwid);
  }

  auto req = net::ClientRequest::Get(opts_.root_url + std::string(room_id),
                                     {{"User-Agent", std::string(kBrowserUserAgent)},
                                      {"Referer", std::string(hosts::kDouyinLiveRoot)},
                                      {"Accept-Language", "zh-CN,zh;q=0.9"}});
  if (!page.anonymous_ttwid.empty()) {
    req.headers.Set("Cookie", "ttwid=" + page.anonymous_ttwid);
  } else if (!cookie.empty()) {
    req.headers.Set("Cookie", std::string(cookie));
  }

  net::ClientOptions opts;
  opts.timeout = kPageLimit;
  net::HttpClient client(opts);
  bool got_head = false;
  bool too_large = false;
  auto res = client.Stream(
      ctx, req,
      [&](const net::ClientResponseHead&) {
        got_head = true;
        return net::Flow::Continue;
      },
      [&](std::string_view chunk) {
        if (page.body.size() + chunk.size() > kMaxPageBytes) {
          too_large = true;
          return net::Flow::Stop;
        }
        page.body.append(chunk);
        return net::Flow::Continue;
      });
  if (!res) {
    return Fail(Error::WrapPrefix(got_head ? "读取抖音直播间页面失败: " : "请求抖音直播间页面失败: ", res.error()));
  }
  if (too_large) {
    return Fail(Error::WrapPrefix("读取抖音直播间页面失败: ",
                                  Error::Wrap(fmt::format("页面超过 {} MiB", kMaxPageBytes >> 20), net::ErrBodyTooLarge)));
  }
  if (res->status < 200 || res->status > 299) {
    return Fail(net::HTTPStatusError(fmt::format("抖音直播间页面返回 HTTP {}", res->status),
                                     res->final_url.empty() ? req.url : res->final_url, res->status));
  }
  return page;
}

Result<RoomInfo> douyinSSRParser::GetRoomInfo(const Context& ctx, std::string_view url,
                                              std::string_view cookie) const {
  auto page = fetchRoomPage(ctx, extractRoomID(url), cookie);
  if (!page) return Fail(page.error());
  auto d = parseDouyinRoomBody(page->body);
  if (!d) return Fail(d.error());
  return RoomInfo{d->nickname, d->title, d->status == 2, false, d->cover};
}

Result<StreamInfo> douyinSSRParser::GetStreamURL(const Context& ctx, std::string_view url, std::string_view quality,
                                                 std::string_view cookie) const {
  std::string room_id = extractRoomID(url);
  auto page = fetchRoomPage(ctx, room_id, cookie);
  if (!page) return Fail(page.error());
  auto d = parseDouyinRoomBody(page->body);
  if (!d) return Fail(d.error());
  if (d->status != 2) return Fail(Errorf("抖音主播当前未开播（状态码 {}）", d->status));
  if (d->flvPullURL.empty()) {
    return Fail(Error::New("抖音页面未返回直播流地址（可能触发风控或页面改版，请稍后重试）"));
  }
  auto picked = pickDouyinFlv(d->flvPullURL, quality);
  if (!picked) return Fail(Error::New("抖音直播流没有可用的清晰度"));

  std::string address = picked->second;
  if (address.starts_with("http://")) address = "https://" + address.substr(7);
  StreamInfo s;
  s.RecordURL = address;
  s.FlvURL = address;
  s.Quality = qualityTag(quality, picked->first);
  s.Headers["Referer"] = std::string(hosts::kDouyinLiveRoot) + room_id;
  if (!page->anonymous_ttwid.empty()) s.Headers["Cookie"] = "ttwid=" + page->anonymous_ttwid;
  return s;
}

}  // namespace skyvane::live
