// Resolves a live room address: the parser that accepts it, the room information and, for
// a live room, its stream. Failures carry the kinds the HTTP layer maps to codes.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "live/registry.hpp"
#include "model/live.hpp"

namespace skyvane::live {

// A parser's failure as users see it, of kind upstream: "获取直播间信息失败: " (or
// "获取直播流地址失败: ") and, for a failed request to the platform, the sentence naming the
// host and the next step instead of the library's text (which goes to the log). The chain stays
// reachable for Is.
Error RoomInfoFailure(const Error& err);
Error StreamURLFailure(const Error& err);

class LiveService {
 public:
  explicit LiveService(const Registry& registry) : registry_(registry) {}

  Result<model::LiveParseResult> Parse(const Context& ctx, std::string_view url, std::string_view quality,
                                       std::string_view cookie) const;

 private:
  const Registry& registry_;
};

}  // namespace skyvane::live
