// Normalising catalogue records: play lists, prose, and the strict decoding of the answer.
#include <gtest/gtest.h>

#include "service/vod_records.hpp"

using namespace skyvane;
using namespace skyvane::service;
using model::VodEpisode;
using model::VodSource;

namespace {

TEST(VodSources, KnownCodesTitledAndUntitledEpisodes) {
  auto got = parseVodSources("feifan$$$ffm3u8", "第01集$https://a/1.m3u8#第02集$https://a/2.m3u8$$$//b/x.m3u8");
  std::vector<VodSource> want = {
      {"feifan", "非凡线路", {{"第01集", "https://a/1.m3u8"}, {"第02集", "https://a/2.m3u8"}}},
      {"ffm3u8", "极速 M3U8", {{"第 1 集", "https://b/x.m3u8"}}},
  };
  EXPECT_EQ(got, want);
}

TEST(VodSources, NamesAndNumbering) {
  struct Case {
    std::string name, from, url;
    std::vector<VodSource> want;
  } cases[] = {
      {"unknown code upper-cased, missing codes numbered by produced sources",
       "abc",
       "a$u1$$$b$u2$$$c$u3",
       {{"abc", "ABC", {{"a", "u1"}}}, {"", "线路 2", {{"b", "u2"}}}, {"", "线路 3", {{"c", "u3"}}}}},
      {"empty groups make no source and take no number, but take a code position",
       "a$$$b$$$",
       "$$$x$u$$$y$v",
       {{"b", "B", {{"x", "u"}}}, {"", "线路 2", {{"y", "v"}}}}},
      {"codes and entries are trimmed; empty entries and addresses are skipped",
       " m3u8 ",
       " #  t1 $ u1 # t2$ # $u3 ##",
       {{"m3u8", "M3U8 线路", {{"t1", "u1"}, {"第 2 集", "u3"}}}}},
      {"the first $ splits; the rest belongs to the address",
       "ffyun",
       "t$a$b",
       {{"ffyun", "非凡云播", {{"t", "a$b"}}}}},
      {"a group without episodes is dropped",
       "feifan$$$ffm3u8",
       "# # $$$$u",
       {{"ffm3u8", "极速 M3U8", {{"第 1 集", "u"}}}}},
      {"nothing at all", "", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVodSources(c.from, c.url), c.want) << c.name;
}

TEST(VodText, CleanVodText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<p>Tom &amp;amp; Jerry\r\n  play</p>", "Tom &amp; Jerry play"},
      {"  <p>  </p>  ", ""},
      {"", ""},
      {"a<br/>b<>c< d >e", "ab<>ce"},
      {"one    two\n\nthree", "one twothree"},
      {"&lt;b&gt;kept as text&lt;/b&gt;", "<b>kept as text</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanVodText(c.in), c.want) << c.in;
}

TEST(VodText, ToItemTrimsAndCleans) {
  vodUpstreamItem in;
  in.vod_id = 7;
  in.vod_name = "  名字 ";
  in.type_name = " 剧情 ";
  in.vod_blurb = "<p>a&nbsp;b</p>";
  in.vod_content = " x\ny ";
  in.vod_total = 30;
  in.vod_play_from = "m3u8";
  in.vod_play_url = "//h/p.m3u8";
  model::VodItem out = toItem(in);
  EXPECT_EQ(out.ID, 7);
  EXPECT_EQ(out.Name, "名字");
  EXPECT_EQ(out.TypeName, "剧情");
  EXPECT_EQ(out.Blurb, "a\u00a0b");
  EXPECT_EQ(out.Content, "xy");
  EXPECT_EQ(out.Total, 30);
  ASSERT_EQ(out.Sources.size(), 1u);
  EXPECT_EQ(out.Sources[0].Episodes[0].URL, "https://h/p.m3u8");
}

TEST(VodUpstream, DecodingIsStrictAboutTypes) {
  auto ok = decodeVodUpstream(
      R"({"code":1,"msg":"ok","page":2,"pagecount":5,"total":90,"extra":[1],
          "list":[{"vod_id":3,"VOD_NAME":"n","vod_total":null,"vod_score":"9.1","unknown":{}}, null]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->code, 1);
  EXPECT_EQ(ok->page, 2);
  EXPECT_EQ(ok->pagecount, 5);
  EXPECT_EQ(ok->total, 90);
  ASSERT_EQ(ok->list.size(), 2u);
  EXPECT_EQ(ok->list[0].vod_id, 3);
  EXPECT_EQ(ok->list[0].vod_name, "n");  // member names match in any case
  EXPECT_EQ(ok->list[0].vod_score, "9.1");
  EXPECT_EQ(ok->list[1].vod_id, 0);

  EXPECT_TRUE(decodeVodUpstream("null"));
  for (std::string bad : {
           R"({"code":"1"})",
           R"({"code":1.5})",
           R"({"code":1e2})",
           R"({"page":18446744073709551615})",
           R"({"msg":5})",
           R"({"list":{}})",
           R"({"list":[{"vod_id":"3"}]})",
           R"({"list":[{"vod_total":"30"}]})",
           R"({"list":[{"vod_name":1}]})",
           R"({"list":[1]})",
           R"([])",
           R"({"code":1)",
           R"({"code":1} x)",
       }) {
    EXPECT_FALSE(decodeVodUpstream(bad)) << bad;
  }
}

}  // namespace
