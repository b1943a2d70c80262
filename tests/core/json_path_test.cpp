#include "core/json_path.hpp"

#include <gtest/gtest.h>

using namespace skyvane;

namespace {

constexpr std::string_view kDoc = R"({
  "code": 0,
  "data": {
    "room_id": 21452505,
    "short": "6",
    "live": 1,
    "on": "true",
    "ratio": 2.0,
    "title": "晚间电台",
    "list": [{"url": "a"}, {"url": "b"}],
    "acfun.api.visitor_st": "tok",
    "nothing": null
  }
})";

JsonDoc Doc() { return *JsonDoc::Parse(kDoc, "test answer"); }

TEST(JsonPath, ReadsNestedValuesAndConvertsMixedTypes) {
  auto d = Doc();
  EXPECT_EQ(*d.Get("data.room_id").Str(), "21452505");  // numbers read as text
  EXPECT_EQ(*d.Get("data.short").Int(), 6);             // numeric text read as integers
  EXPECT_EQ(*d.Get("data.ratio").Int(), 2);
  EXPECT_TRUE(*d.Get("data.live").Bool());
  EXPECT_TRUE(*d.Get("data.on").Bool());
  EXPECT_EQ(*d.Get("data.title").Str(), "晚间电台");
  EXPECT_EQ(*d.Get("data.list[1].url").Str(), "b");
  EXPECT_EQ(*d.Get("data").Key("acfun.api.visitor_st").Str(), "tok");
}

TEST(JsonPath, RequiredFieldErrorsNameTheAnswerAndThePath) {
  auto d = Doc();
  struct Case {
    Result<std::string> got;
    std::string want;
  };
  Case cases[] = {
      {d.Get("data.uid").Str(), "test answer: 缺少字段 data.uid"},
      {d.Get("data.nothing").Str(), "test answer: 缺少字段 data.nothing"},
      {d.Get("data.list[5].url").Str(), "test answer: 缺少字段 data.list[5].url"},
      {d.Get("data.missing.deeper").Str(), "test answer: 缺少字段 data.missing.deeper"},
      {d.Get("data.list").Str(), "test answer: 字段 data.list 不是文本"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().Text(), c.want);
  }
  auto n = d.Get("data.title").Int();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "test answer: 字段 data.title 不是整数");
  auto o = d.Get("data.title").Object();
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text(), "test answer: 字段 data.title 不是对象");
}

TEST(JsonPath, OptionalReadersDegradeToDefaults) {
  auto d = Doc();
  EXPECT_EQ(d.Get("data.uid").StrOr(), "");
  EXPECT_EQ(d.Get("data.list").StrOr("x"), "x");
  EXPECT_EQ(d.Get("data.title").IntOr(-1), -1);
  EXPECT_FALSE(d.Get("data.title").BoolOr(false));
  EXPECT_TRUE(d.Get("data.missing").Items().empty());
}

TEST(JsonPath, ItemsAndMembersCarryTheirPathsIntoErrors) {
  auto d = Doc();
  auto items = d.Get("data.list").Items();
  ASSERT_EQ(items.size(), 2u);
  auto e = items[1].Get("host").Str();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "test answer: 缺少字段 data.list[1].host");

  auto members = d.Get("data").Members();
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].first, "room_id");  // document order
  EXPECT_EQ(members[0].second.Path(), "data.room_id");
}

TEST(JsonPath, InvalidJsonNamesTheAnswer) {
  auto d = JsonDoc::Parse("<html>blocked</html>", "douyu betard");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Text().starts_with("douyu betard: 响应不是有效的 JSON: ")) << d.error().Text();
}

}  // namespace
