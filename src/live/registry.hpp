// Which parser handles a room address. Filled once at start-up, then read concurrently by
// HTTP requests, recording sessions and watch tasks.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "live/douyin_link.hpp"
#include "live/parser.hpp"

namespace skyvane::live {

class Registry {
 public:
  // Stores `p` under its Platform() key; a later registration under the same key replaces it.
  void Register(std::shared_ptr<const Parser> p);
  // The first registered parser that accepts `url`; "无法识别的直播地址: <url>" when none does.
  Result<std::shared_ptr<const Parser>> Match(std::string_view url) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Parser>, std::less<>> parsers_;
};

// The process-wide registry that the live, recording and watch services share.
Registry& DefaultRegistry();

// Settings of the built-in parsers that tests change.
struct BuiltinParserOptions {
  // Reads Douyin share texts, short links and reflow pages. Passed in, not built here, so the
  // program's other reader of Douyin links (the chat client's room lookup) shares this one
  // and what it has resolved.
  douyinLinkResolver douyin_links;
};

// Registers the nine platform parsers into `r` (and the resolver library's site modules,
// once per process). Called before the server starts.
void RegisterBuiltinParsers(Registry& r, const BuiltinParserOptions& opts = {});

}  // namespace skyvane::live
