// How a live danmaku source hands over its events: one call per event, on the source's own
// receiving task, one event at a time per room. The callee must not block for long.
#pragma once

#include <functional>

#include "danmaku/event.hpp"

namespace skyvane::danmaku {

using EmitFunc = std::function<void(DanmakuEvent)>;

}  // namespace skyvane::danmaku
