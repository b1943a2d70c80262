#include "service/parser_service.hpp"

#include <chrono>
#include <mutex>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "model/errors.hpp"
#include "net/outside_failure.hpp"
#include "service/douyin_quality.hpp"
#include "service/parse_platforms.hpp"
#include "shortvideo/cookie.hpp"

namespace skyvane::service {

namespace {

using namespace std::chrono_literals;

bool IsDouyinLink(std::string_view link) { return link.find(kDouyinDomain) != std::string_view::npos; }

bool HasHTTPPrefix(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

}  // namespace

Error classifyError(const Error& err) {
  const std::string& text = err.Text();
  auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  if (has("not have source config")) return Error::Kinded(KindUnsupported, "暂不支持该平台的分享链接: " + text);
  if (has("has no video share url parser") || has("has no video id parser")) {
    return Error::Kinded(KindUnsupported, "该平台不支持此种解析方式: " + text);
  }
  if (has("video id or source is empty")) return Error::Kinded(KindInvalidInput, text);
  // Kept as a chain (not a kinded message), so the HTTP layer can still name the host.
  if (net::FindOutsideFailure(err)) return Error::WrapPrefix("解析失败: ", err);
  return Error::Kinded(KindUpstream, "解析失败: " + text);
}

model::ParseResult toModel(std::string_view link, const shortvideo::VideoParseInfo& info) {
  model::ParseResult r;
  r.ShareURL = std::string(link);
  r.author = {info.author.uid, info.author.name, info.author.avatar};
  r.Title = info.title;
  r.VideoURL = info.video_url;
  r.MusicURL = info.music_url;
  r.CoverURL = info.cover_url;
  for (const auto& img : info.images) r.Images.push_back({img.url, img.live_photo_url});
  r.Type = r.Images.empty() ? "video" : "images";
  if (!link.empty()) {
    if (const model::Platform* p = matchPlatform(link)) {
      r.Source = p->Source;
      r.Platform = p->Name;
    }
  }
  return r;
}

ParserService::ParserService(std::string user_cookie, ParserServiceOptions opts)
    : userCookie_(Trimmed(user_cookie)), opts_(std::move(opts)) {
  const auto& at_start = shortvideo::DouyinCookieAtStart();
  pinned_ = opts_.pinned.value_or(at_start.has_value());
  if (!opts_.origins.douyin_cookie) {
    opts_.origins.douyin_cookie = std::make_shared<shortvideo::DouyinShareCookie>(pinned_ ? at_start.value_or("") : "");
  }
  cookie_ = opts_.origins.douyin_cookie;
  if (!opts_.parser) opts_.parser = std::make_shared<shortvideo::Parser>(opts_.origins);
}

std::unique_ptr<ParserService> ParserService::NewParserService(std::string user_cookie, ParserServiceOptions opts) {
  auto s = std::make_unique<ParserService>(std::move(user_cookie), std::move(opts));
  s->applyCookie();
  return s;
}

void ParserService::SetUserCookie(std::string cookie) {
  {
    std::unique_lock lk(mu_);
    userCookie_ = Trimmed(cookie);
  }
  applyCookie();
}

void ParserService::applyCookie() {
  if (pinned_) return;
  std::string cookie;
  {
    std::shared_lock lk(mu_);
    cookie = userCookie_;
  }
  // Written even when empty: a cleared setting must not leave the old cookie in use.
  cookie_->Set(cookie);
}

void ParserService::ensureDouyinCookie(const Context& ctx) {
  if (pinned_ || !cookie_->Blank()) return;
  std::string cookie;
  {
    std::shared_lock lk(mu_);
    cookie = userCookie_;
  }
  if (!cookie.empty()) {
    cookie_->Set(cookie);
    return;
  }
  ensureAnonCookie(ctx);
}

void ParserService::ensureAnonCookie(const Context& ctx) {
  if (pinned_ || !opts_.ttwid) return;
  auto [tctx, cancel] = WithTimeout(ctx, 12s);
  auto ttwid = opts_.ttwid(tctx);
  cancel();
  if (ttwid && !TrimSpace(*ttwid).empty()) cookie_->Set("ttwid=" + *ttwid);
}

Result<shortvideo::VideoParseInfo> ParserService::runDouyinParse(
    const Context& ctx, const std::function<Result<shortvideo::VideoParseInfo>()>& parse) {
  auto first = parse();
  if (first || pinned_) return first;
  if (!Is(first.error(), shortvideo::ErrDouyinCookieMissing) || !cookie_->Blank()) return first;
  ensureAnonCookie(ctx);
  if (cookie_->Blank()) return first;
  return parse();
}

Result<model::ParseResult> ParserService::ParseShare(const Context& ctx, std::string_view text) {
  std::string link = Trimmed(text);
  if (link.empty()) return Fail(Error::Kinded(KindInvalidInput, "url 不能为空"));
  if (!HasHTTPPrefix(link)) {
    auto found = opts_.parser->ExtractFirstURL(link);
    if (!found) return Fail(model::ErrNoShareLink);
    link = std::move(*found);
  }
  const bool douyin = IsDouyinLink(link);
  if (douyin) ensureDouyinCookie(ctx);
  auto info = runDouyinParse(ctx, [&] { return opts_.parser->ParseVideoShareURL(ctx, link); });
  if (!info) return Fail(classifyError(info.error()));
  model::ParseResult result = toModel(link, *info);
  if (douyin) {
    if (auto id = resolveDouyinAwemeID(ctx, link, opts_.origins)) enrichDouyinQualities(ctx, *id, result);
  }
  return result;
}

Result<model::ParseResult> ParserService::ParseByID(const Context& ctx, std::string_view source, std::string_view id) {
  std::string s = Trimmed(source);
  std::string v = Trimmed(id);
  if (s.empty() || v.empty()) return Fail(Error::Kinded(KindInvalidInput, "source 和 id 均不能为空"));
  if (PlatformBySource(s) == nullptr) return Fail(Error::Kinded(KindUnsupported, "不支持的平台标识: " + s));
  const bool douyin = s == "douyin";
  if (douyin) ensureDouyinCookie(ctx);
  auto info = runDouyinParse(ctx, [&] { return opts_.parser->ParseVideoID(ctx, s, v); });
  if (!info) return Fail(classifyError(info.error()));
  model::ParseResult result = toModel("", *info);
  if (douyin) enrichDouyinQualities(ctx, v, result);
  return result;
}

Result<shortvideo::VideoParseInfo> ParserService::ParseShareCompat(const Context& ctx, std::string_view text) {
  std::string t = Trimmed(text);
  if (t.empty()) return Fail(Error::Kinded(KindInvalidInput, "url 不能为空"));
  if (IsDouyinLink(t)) ensureDouyinCookie(ctx);
  return runDouyinParse(ctx, [&] { return opts_.parser->ParseShareText(ctx, t); });
}

void ParserService::enrichDouyinQualities(const Context& ctx, const std::string& aweme_id, model::ParseResult& result) {
  if (aweme_id.empty() || result.Type != "video" || result.VideoURL.empty()) return;
  ensureDouyinCookie(ctx);
  std::string cookie = Trimmed(cookie_->Get());
  if (cookie.empty()) return;
  auto detail = fetchDouyinAwemeDetail(ctx, aweme_id, cookie, opts_.origins);
  if (!detail) {
    log::Printf("抖音清晰度增强失败(aweme_id={}): {}", aweme_id, detail.error().Text());
    return;
  }
  const json::value* video = detail->is_object() ? detail->as_object().if_contains("video") : nullptr;
  if (video == nullptr) return;
  auto qualities = parseDouyinQualities(*video);
  if (qualities.empty()) return;
  qualities.front().Primary = true;
  result.Qualities = std::move(qualities);
}

}  // namespace skyvane::service
