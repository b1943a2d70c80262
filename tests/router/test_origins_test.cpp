#include "router/test_origins.hpp"

#include <gtest/gtest.h>

namespace skyvane::router {
namespace {

TEST(TestOriginsTest, ParsesPairsAndRefusesUnmappedOriginsWhenSet) {
  auto opts = ParseTestOrigins(" https://a.example.com = http://127.0.0.1:1 ;bad;=x;https://b.example.com=http://127.0.0.1:2;");
  ASSERT_EQ(opts.origins.size(), 2u);
  EXPECT_EQ(opts.origins.at("https://a.example.com"), "http://127.0.0.1:1");
  EXPECT_EQ(opts.origins.at("https://b.example.com"), "http://127.0.0.1:2");
  EXPECT_TRUE(opts.only_mapped_origins);
  EXPECT_EQ(shortvideo::RewriteOrigin(opts, "https://a.example.com/v?id=1"), "http://127.0.0.1:1/v?id=1");
  EXPECT_FALSE(shortvideo::MappedURL(opts, "https://c.example.com/").has_value());

  auto none = ParseTestOrigins("");
  EXPECT_TRUE(none.origins.empty());
  EXPECT_FALSE(none.only_mapped_origins);
}

}  // namespace
}  // namespace skyvane::router
