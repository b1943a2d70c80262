#include "service/vod_service.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <re2/re2.h>

#include "core/strings.hpp"
#include "net/http_types.hpp"
#include "service/vod_records.hpp"

namespace skyvane::service {

namespace {

constexpr std::size_t kMaxSearchBody = 8u << 20;
constexpr std::size_t kMaxPlayPage = 512u << 10;
constexpr auto kResolveTTL = std::chrono::minutes(30);

net::ClientOptions CatalogueClientOptions() {
  net::ClientOptions o;
  o.timeout = std::chrono::seconds(15);
  o.response_header_timeout = std::chrono::seconds(12);
  o.user_agent = std::string(kVodUserAgent);
  return o;
}

Error Invalid(std::string message) { return Error::Kinded(KindInvalidInput, std::move(message)); }
Error Upstream(std::string message) { return Error::Kinded(KindUpstream, std::move(message)); }

struct Page {
  int status = 0;
  std::string body;
};

// GET with the phone User-Agent, keeping at most `limit` bytes of a 200 body.
Result<Page> Get(const net::HttpClient& client, const Context& ctx, const std::string& url, std::size_t limit) {
  Page page;
  auto on_head = [&](const net::ClientResponseHead& h) {
    page.status = h.status;
    return h.status == 200 ? net::Flow::Continue : net::Flow::Stop;
  };
  auto on_data = [&](std::string_view chunk) {
    page.body.append(chunk.substr(0, limit - page.body.size()));
    return page.body.size() >= limit ? net::Flow::Stop : net::Flow::Continue;
  };
  auto req = net::ClientRequest::Get(url, {{"User-Agent", std::string(kVodUserAgent)}});
  auto r = client.Stream(ctx, req, on_head, on_data);
  if (!r) return Fail(r.error());
  return page;
}

// An http(s) address with a host, or nullopt.
std::optional<boost::urls::url> ParseHTTP(std::string_view s) {
  std::string escaped = net::EscapeLoose(s);
  auto u = boost::urls::parse_uri(escaped);
  if (!u) return std::nullopt;
  std::string scheme = ToLowerASCII(u->scheme());
  if ((scheme != "http" && scheme != "https") || u->encoded_host().empty()) return std::nullopt;
  return boost::urls::url(*u);
}

}  // namespace

std::unique_ptr<VodService> VodService::NewVodService(const config::VodConfig& s) {
  return std::unique_ptr<VodService>(new VodService(s));
}

VodService::VodService(const config::VodConfig& settings)
    : settings_(trimmedSettings(settings)), client_(CatalogueClientOptions()) {}

VodService::catalogueSettings VodService::trimmedSettings(const config::VodConfig& s) {
  return {Trimmed(s.BaseURL), Trimmed(s.APIID), Trimmed(s.APIKey)};
}

void VodService::SetSettings(const config::VodConfig& settings) {
  catalogueSettings next = trimmedSettings(settings);
  std::lock_guard lk(settingsMu_);
  settings_ = std::move(next);
}

VodService::catalogueSettings VodService::settings() const {
  std::lock_guard lk(settingsMu_);
  return settings_;
}

Result<model::VodSearchResult> VodService::Search(const Context& ctx, std::string_view keyword_in) {
  std::string keyword = Trimmed(keyword_in);
  if (keyword.empty()) return Fail(Invalid("搜索关键字不能为空"));
  // One copy per search: a change in the settings screen applies from the next one.
  const catalogueSettings cat = settings();
  if (cat.baseURL.empty()) return Fail(Invalid("未配置影视资源站，请在设置中填写资源站地址"));
  if (cat.apiKey.empty()) return Fail(Invalid("未配置影视资源站密钥，请在设置中填写资源站密钥"));
  auto parsed = boost::urls::parse_uri_reference(cat.baseURL);
  if (!parsed) return Fail(Upstream("影视资源接口地址配置有误: " + parsed.error().message()));

  // The query keeps what the endpoint already carries, with our four parameters set over
  // it, sorted by name. The key is a plain parameter: this API has no signature.
  std::map<std::string, std::vector<std::string>> params;
  for (auto& [k, v] : net::ParseQuery(parsed->encoded_query())) params[k].push_back(v);
  params["act"] = {"Api_send"};
  params["id"] = {cat.apiID};
  params["apikey"] = {cat.apiKey};
  params["wd"] = {keyword};
  std::string query;
  for (const auto& [k, values] : params) {
    for (const auto& v : values) {
      if (!query.empty()) query += '&';
      query += net::QueryEscape(k) + "=" + net::QueryEscape(v);
    }
  }
  boost::urls::url target(*parsed);
  target.set_encoded_query(query);

  auto page = Get(client_, ctx, std::string(target.buffer()), kMaxSearchBody);
  if (!page) {
    // The library's text quotes the whole address, key included: the key is masked there as
    // it is everywhere else it could be shown.
    std::string why = page.error().Text();
    for (const std::string& shown : {net::QueryEscape(cat.apiKey), cat.apiKey}) {
      if (shown.empty()) continue;
      for (std::size_t at; (at = why.find(shown)) != std::string::npos;) why.replace(at, shown.size(), "******");
    }
    return Fail(Upstream("请求影视资源接口失败: " + why));
  }
  if (page->status != 200) return Fail(Upstream(fmt::format("影视资源接口返回异常状态码: {}", page->status)));
  auto upstream = decodeVodUpstream(page->body);
  if (!upstream) return Fail(Upstream("影视资源响应解析失败，请稍后重试"));
  if (upstream->code != 1) {
    std::string msg = Trimmed(upstream->msg);
    return Fail(Upstream(msg.empty() ? "影视资源接口返回异常" : msg));
  }
  model::VodSearchResult out;
  out.Page = upstream->page;
  out.PageCount = upstream->pagecount;
  out.Total = upstream->total;
  out.List.reserve(upstream->list.size());
  for (const auto& it : upstream->list) out.List.push_back(toItem(it));
  return out;
}

Result<std::string> VodService::ResolvePlay(const Context& ctx, std::string_view address) {
  std::string raw = Trimmed(address);
  if (raw.empty()) return Fail(Invalid("url 参数不能为空"));
  auto page_url = ParseHTTP(raw);
  if (!page_url) return Fail(Invalid("url 必须是合法的 http/https 链接"));
  if (ToLowerASCII(page_url->path()).ends_with(".m3u8")) return raw;

  {
    std::lock_guard lk(resolveMu_);
    auto now = std::chrono::system_clock::now();
    std::erase_if(resolveCache_, [&](const auto& kv) { return kv.second.expire < now; });
    if (auto it = resolveCache_.find(raw); it != resolveCache_.end()) return it->second.url;
  }

  // Not under the lock: two resolutions of one page may both fetch it; the later one wins.
  auto page = Get(client_, ctx, std::string(page_url->buffer()), kMaxPlayPage);
  if (!page) return Fail(Upstream("请求播放页失败: " + page.error().Text()));
  if (page->status != 200) return Fail(Upstream(fmt::format("播放页返回异常状态码: {}", page->status)));

  static const RE2 kURLAssignment(R"re((?:const|let|var)\s+url\s*=\s*["']([^"']+)["'])re");
  std::string found;
  if (!RE2::PartialMatch(page->body, kURLAssignment, &found)) {
    return Fail(Upstream("播放页中未找到可播放地址，可能该线路已失效"));
  }
  std::string ref_text = net::EscapeLoose(TrimSpace(found));
  auto ref = boost::urls::parse_uri_reference(ref_text);
  if (!ref) return Fail(Upstream("播放地址解析失败"));
  boost::urls::url resolved;
  if (!boost::urls::resolve(*page_url, *ref, resolved)) return Fail(Upstream("播放地址解析失败"));
  std::string stream(resolved.buffer());
  std::lock_guard lk(resolveMu_);
  resolveCache_[raw] = {stream, std::chrono::system_clock::now() + kResolveTTL};
  return stream;
}

}  // namespace skyvane::service
