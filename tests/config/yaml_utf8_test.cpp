// Configuration text must be UTF-8 without noncharacters. Anything else used to slip
// through into the values, and the overlay writer then put U+FFFD in its place: saving the
// settings changed a setting nobody had touched.
#include <gtest/gtest.h>

#include "config/yaml_codec.hpp"

namespace skyvane::config {
namespace {

TEST(ConfigYamlUTF8, TextThatIsNotUTF8IsRefusedWhole) {
  struct Case {
    const char* name;
    std::string yaml;
    const char* error;
  };
  const Case cases[] = {
      {"stray continuation byte in a value", "proxy: http://h\x80st:1\n", "yaml: invalid leading UTF-8 octet"},
      {"GBK-encoded comment", "# \xC5\xE4\xD6\xC3\nrecord:\n  dir: r\n", "yaml: invalid trailing UTF-8 octet"},
      {"sequence cut by the end of the text", "record:\n  dir: \xE4\xB8", "yaml: incomplete UTF-8 octet sequence"},
      {"overlong encoding", "record:\n  dir: \xC0\xAF\n", "yaml: invalid length of a UTF-8 sequence"},
      {"encoded surrogate", "log:\n  dir: \xED\xA0\x80\n", "yaml: invalid Unicode character"},
      {"beyond U+10FFFF", "log:\n  dir: \xF4\x90\x80\x80\n", "yaml: invalid Unicode character"},
      {"noncharacter U+FFFE", "proxy: a\xEF\xBF\xBE\n", "yaml: invalid Unicode character"},
      {"noncharacter U+10FFFF", "log:\n  dir: \xF4\x8F\xBF\xBF\n", "yaml: invalid Unicode character"},
      {"noncharacter U+FDD0", "douyin:\n  cookie: \xEF\xB7\x90\n", "yaml: invalid Unicode character"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = Defaults();
    auto r = DecodeYAML(tc.yaml, c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), tc.error);
    EXPECT_EQ(c, Defaults());

    RuntimeConfig rc = Defaults().Runtime();
    ASSERT_FALSE(DecodeYAML(tc.yaml, rc).has_value());
    EXPECT_EQ(rc, Defaults().Runtime());
  }
}

// What the decoder takes, the overlay writer gives back unchanged.
TEST(ConfigYamlUTF8, UnicodeValuesSurviveTheOverlay) {
  const char* const texts[] = {
      "\xEF\xBB\xBF" "proxy: http://127.0.0.1:7890\n",  // byte order mark
      "douyin:\n  cookie: \"名字=主播😀; x=\xEF\xBF\xBD\"\n",
      "record:\n  dir: \"a\\x01b\\u0085c\\u2028\"\n",
      "log:\n  dir: \xF4\x8F\xBF\xBD\n",  // U+10FFFD, the highest that is no noncharacter
      "watch:\n  dir: \xEF\xB7\x8F\xEF\xB7\xB0\n",  // U+FDCF and U+FDF0, either side of the noncharacters
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    RuntimeConfig rc;
    auto r = DecodeYAML(text, rc);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    auto written = EncodeYAML(rc);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    RuntimeConfig back;
    ASSERT_TRUE(DecodeYAML(*written, back).has_value()) << *written;
    EXPECT_EQ(back, rc) << *written;
  }
}

}  // namespace
}  // namespace skyvane::config
