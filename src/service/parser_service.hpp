// Short-video share-link parsing: finds the link in a share text, hands it to the
// share-link parser, and answers the uniform ParseResult (for Douyin with every available
// resolution). Owns the parser's Douyin cookie and keeps it supplied: the user's, else an
// anonymous device cookie (ttwid), unless the cookie variable was pinned before start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/parse_result.hpp"
#include "shortvideo/fetch.hpp"
#include "shortvideo/info.hpp"
#include "shortvideo/parser.hpp"

namespace skyvane::service {

// Answers the anonymous Douyin device cookie value (the live parsers keep it cached).
using TtwidFunc = std::function<Result<std::string>(const Context&)>;

struct ParserServiceOptions {
  // The share-link parser; the built-in one when null.
  std::shared_ptr<shortvideo::ShareLinkParser> parser;
  TtwidFunc ttwid;
  // Origin rewrites for the service's own Douyin requests (short-link resolution, post
  // detail) and for the built-in parser: tests point them at local fakes. Its douyin_cookie
  // is the cookie the service keeps and the parser reads: a new one when null (holding the
  // pinned value when the variable was set at start-up).
  shortvideo::ParserOptions origins;
  // Whether the cookie is pinned; by default, whether the variable was set at start-up.
  std::optional<bool> pinned;
};

class ParserService {
 public:
  static std::unique_ptr<ParserService> NewParserService(std::string user_cookie, ParserServiceOptions opts = {});

  void SetUserCookie(std::string cookie);
  Result<model::ParseResult> ParseShare(const Context& ctx, std::string_view text);
  Result<model::ParseResult> ParseByID(const Context& ctx, std::string_view source, std::string_view id);
  // The parser's own record or error, unclassified.
  Result<shortvideo::VideoParseInfo> ParseShareCompat(const Context& ctx, std::string_view text);
  // The Douyin cookie the parser sends now.
  std::string DouyinCookie() const { return cookie_->Get(); }

  ParserService(std::string user_cookie, ParserServiceOptions opts);

 private:
  void applyCookie();
  void ensureDouyinCookie(const Context& ctx);
  void ensureAnonCookie(const Context& ctx);
  Result<shortvideo::VideoParseInfo> runDouyinParse(
      const Context& ctx, const std::function<Result<shortvideo::VideoParseInfo>()>& parse);
  void enrichDouyinQualities(const Context& ctx, const std::string& aweme_id, model::ParseResult& result);

  mutable std::shared_mutex mu_;
  std::string userCookie_;
  ParserServiceOptions opts_;
  bool pinned_;
  std::shared_ptr<shortvideo::DouyinShareCookie> cookie_;
};

// Sorts a parser failure into a kinded error by its text.
Error classifyError(const Error& err);
model::ParseResult toModel(std::string_view link, const shortvideo::VideoParseInfo& info);

}  // namespace skyvane::service
