#include "danmaku/filter.hpp"

#include <algorithm>
#include <cstring>

#include "core/strings.hpp"
#include "danmaku/store_errors.hpp"

namespace skyvane::danmaku {

bool Contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // An empty field may have no storage at all (a null data pointer), which memmem must
  // never be given; nor can it hold a longer needle.
  if (haystack.size() < needle.size()) return false;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

Result<void> Filter::Normalize() {
  std::vector<std::string> types;
  for (const auto& raw : Types) {
    std::string t = ToLowerASCII(TrimSpace(raw));
    if (t.empty()) continue;
    if (!IsEventType(t)) return Fail(ErrInvalidFilter);
    types.push_back(std::move(t));
  }
  Types = std::move(types);
  MinPayLevel = std::clamp<std::int64_t>(MinPayLevel, 0, 10000);
  Keyword = Trimmed(Keyword);
  return {};
}

}  // namespace skyvane::danmaku
