// The keyword condition of archive queries on fields that may be empty views with no storage
// (lines decoded in place leave absent members as null views).
#include <gtest/gtest.h>

#include "danmaku/filter.hpp"

namespace skyvane::danmaku {
namespace {

TEST(DanmakuFilter, KeywordSearchOnEmptyAndShortFields) {
  struct Case {
    std::string_view haystack, needle;
    bool want;
  } cases[] = {
      {std::string_view{}, "冲", false},  // null data pointer
      {std::string_view{}, std::string_view{}, true},
      {"", "a", false},
      {"ab", "abc", false},
      {"冲鸭冲鸭", "鸭冲", true},
      {"abc", "c", true},
      {"abc", "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Contains(c.haystack, c.needle), c.want) << "[" << c.haystack << "] [" << c.needle << "]";
  }

  BasicDanmakuEvent<std::string_view> ev;  // user and content without storage
  ev.Type = "chat";
  Filter f;
  f.Keyword = "冲";
  EXPECT_FALSE(f.Match(ev));
  ev.Content = "冲鸭";
  EXPECT_TRUE(f.Match(ev));
  ev.Content = {};
  ev.User = "冲冲";
  EXPECT_TRUE(f.Match(ev));
}

}  // namespace
}  // namespace skyvane::danmaku
