// The notify section through the configuration codecs: the YAML list and map shapes become
// the stored JSON text and come back out of the overlay and the JSON API unchanged.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/runtime_json.hpp"
#include "config/yaml_codec.hpp"
#include "core/json.hpp"

namespace skyvane::config {
namespace {

constexpr std::string_view kYAML = R"(notify:
  fold_seconds: 120
  channels:
    - name: 手机
      type: webhook
      enabled: true
      events: [live_start, live_end, record_error]
      url: https://example.com/hook
      headers: {X-Token: abc}
    - name: mail
      type: email
      port: 465
      security: ssl
      to: ["a@example.com"]
      enabled: false
      password: "0123"
)";

TEST(NotifySettingsCodec, YAMLToJSONAndBack) {
  Config c = Defaults();
  EXPECT_EQ(c.Notify.FoldSeconds, 300);
  ASSERT_TRUE(DecodeYAML(kYAML, c));
  EXPECT_EQ(c.Notify.FoldSeconds, 120);
  auto tree = json::Decode(c.Notify.Channels.Text);
  ASSERT_TRUE(tree) << c.Notify.Channels.Text;
  const auto& first = tree->at(0);
  EXPECT_EQ(first.at("name"), "手机");
  EXPECT_EQ(first.at("enabled"), true);
  EXPECT_EQ(first.at("events").as_array().size(), 3u);
  EXPECT_EQ(first.at("headers").at("X-Token"), "abc");
  EXPECT_EQ(tree->at(1).at("port"), 465);
  EXPECT_EQ(tree->at(1).at("enabled"), false);
  // Quoted digits stay text: a password is never turned into a number.
  EXPECT_EQ(tree->at(1).at("password"), "0123");

  // The overlay writes it back and reads the same value.
  auto text = EncodeYAML(c.Runtime());
  ASSERT_TRUE(text);
  RuntimeConfig back;
  ASSERT_TRUE(DecodeYAML(*text, back)) << *text;
  EXPECT_EQ(back.Notify, c.Notify) << *text;

  // The JSON API shows a list, and takes one.
  auto j = ToJson(c.Runtime());
  EXPECT_TRUE(j.at("notify").at("channels").is_array());
  auto rc = RuntimeFromJson(j);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->Notify, c.Notify);
}

TEST(NotifySettingsCodec, ChannelsMustBeAList) {
  Config c = Defaults();
  auto r = DecodeYAML("notify:\n  channels: {name: x}\n", c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("notify.channels"), std::string::npos) << r.error().Text();
  auto j = RuntimeFromJson(json::Decode(R"({"notify":{"channels":"x"}})").value());
  ASSERT_FALSE(j);
  // Empty: no channels, and an empty list in the API.
  Config empty = Defaults();
  EXPECT_TRUE(ToJson(empty.Runtime()).at("notify").at("channels").as_array().empty());
}

}  // namespace
}  // namespace skyvane::config
