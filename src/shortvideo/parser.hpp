// Our short-video share-link parser: finds the platform of a share link among the 26
// modules of platforms/, and answers one VideoParseInfo record. Failures that callers sort
// by their text: "share url [..] does not have source config" (no platform owns the link),
// "source .. has no video share url parser" / "source .. has no video id parser" (the
// platform offers no such way), "video id or source is empty"; a Douyin parse without a
// cookie fails with ErrDouyinCookieMissing (its text names kDouyinCookieEnv).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "shortvideo/fetch.hpp"
#include "shortvideo/info.hpp"
#include "shortvideo/module.hpp"

namespace skyvane::net {
class HttpClient;
}

namespace skyvane::shortvideo {

// What the parse service needs of a share-link parser (tests substitute their own).
class ShareLinkParser {
 public:
  virtual ~ShareLinkParser() = default;
  virtual Result<VideoParseInfo> ParseVideoShareURL(const Context& ctx, std::string_view share_url) = 0;
  virtual Result<VideoParseInfo> ParseVideoID(const Context& ctx, std::string_view source, std::string_view id) = 0;
  // Finds the link in a share text with the link pattern, then parses it.
  virtual Result<VideoParseInfo> ParseShareText(const Context& ctx, std::string_view text) = 0;
  virtual std::optional<std::string> ExtractFirstURL(std::string_view text) = 0;
};

// The first http(s) link in a share text: ASCII address characters only, so the Chinese
// text and punctuation around it stay out; trailing ASCII punctuation is dropped.
std::optional<std::string> ExtractFirstURL(std::string_view text);

// The modules, in the platform table's order.
const std::vector<const Module*>& Modules();
// The module that owns the link's host, or nullptr.
const Module* ModuleForURL(std::string_view url);
const Module* ModuleBySource(std::string_view source);

class Parser final : public ShareLinkParser {
 public:
  explicit Parser(ParserOptions opts = {});
  ~Parser() override;

  Result<VideoParseInfo> ParseVideoShareURL(const Context& ctx, std::string_view share_url) override;
  Result<VideoParseInfo> ParseVideoID(const Context& ctx, std::string_view source, std::string_view id) override;
  Result<VideoParseInfo> ParseShareText(const Context& ctx, std::string_view text) override;
  std::optional<std::string> ExtractFirstURL(std::string_view text) override;

 private:
  // Built on first use and again when the proxy setting changed.
  std::shared_ptr<const net::HttpClient> Client();

  ParserOptions opts_;
  std::mutex mu_;
  std::string client_proxy_;
  std::shared_ptr<const net::HttpClient> client_;
};

}  // namespace skyvane::shortvideo
