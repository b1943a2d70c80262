// Character references as browsers decode them in text.
#include <gtest/gtest.h>

#include "core/html.hpp"

using namespace skyvane;

namespace {

TEST(UnescapeHTML, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain 文本", "plain 文本"},
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&#39;", "a & b <c> \"d\" 'e'"},
      {"&amp;amp;", "&amp;"},  // decoded once
      {"&nbsp;&hellip;&mdash;&ldquo;x&rdquo;&middot;&copy;&euro;", "\u00a0…—“x”·©€"},
      {"&#20013;&#x6587;&#X6587", "中文文"},
      {"&#128512;", "😀"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\ufffd\ufffd\ufffd\ufffd"},
      {"&#x80;&#150;", "€–"},  // C1 codes read as Windows-1252
      {"&amp &ampx &copy2020 &AMP;", "& &x ©2020 &"},  // legacy names without ";"
      {"&Alpha &Alpha; &alpha;", "&Alpha Α α"},      // newer names need the ";"
      {"&unknown; & &; &# &#x; &#a", "&unknown; & &; &# &#x; &#a"},
      {"trailing &", "trailing &"},
      {"&lang;&rang;", "\u27e8\u27e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHTML(c.in), c.want) << c.in;
}

}  // namespace
