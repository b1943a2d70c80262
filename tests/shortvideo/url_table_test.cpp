// Link tables: for every platform module the share and web links it must accept (with the
// video id it must take from them, or "" for links it resolves or reads itself) and links it
// must refuse. Every link of every table is offered to every other module, which must
// refuse it; and each module's hosts are the platform table's domains.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/parse_platforms.hpp"
#include "shortvideo/parser.hpp"

using namespace skyvane;
using namespace skyvane::shortvideo;

namespace {

// Checks which links each platform module claims and which id it reads from them, by matching
// strings only, without a parser or a fake site. Tables() holds accepted and refused links per
// platform, keyed by the module's source. The first test ties modules, platform rows and link
// tables together by position and name. The others build on that: one tries each module on its own
// table, one offers all links to all modules, and one asks the service's own matcher for the
// platform. They look tables up without testing for a missing entry, so each registered module
// needs one.
struct UrlTable {
  // The id is compared exactly, so it also fixes where it stops: acfun's ac43210987_2 gives
  // 43210987_2, prefix dropped and suffix kept, while weibo's fid keeps its colon,
  // 1034:4961234567890123. An empty id also demands that the link is not classified as
  // LinkKind::ID.
  std::vector<std::pair<std::string, std::string>> match;  // link → id ("" for short links and pages)
  std::vector<std::string> no_match;
};

// Built on the first call and kept for the rest of the program, so the references and iterators
// the tests take from it stay valid. The transparent comparator std::less<> lets find compare a
// key of another string type without first converting it to std::string.
const std::map<std::string, UrlTable, std::less<>>& Tables() {
  // Keys are unique: a second entry for the same platform would not be merged, and one of the two
  // would be lost without a message. New links belong in the platform's existing entry. The order
  // of entries here is free, since the map sorts them by name.
  static const std::map<std::string, UrlTable, std::less<>> kTables = {
      {"douyin",
       {{{"https://v.douyin.com/iRNBho6u/", ""},
         {"https://v.douyin.com/iRNBho6u", ""},
         {"https://www.iesdouyin.com/share/video/7312345678901234567/?region=CN&mid=1", "7312345678901234567"},
         {"https://www.iesdouyin.com/share/note/7312345678901234568/", "7312345678901234568"},
         {"https://www.douyin.com/video/7312345678901234567", "7312345678901234567"},
         {"HTTPS://WWW.DOUYIN.COM/video/7312345678901234567", "7312345678901234567"},
         {"https://www.douyin.com/jingxuan?modal_id=7312345678901234569", "7312345678901234569"},
         {"https://www.douyin.com/user/MS4wLjABAAAA?from_tab_name=main&modal_id=7312345678901234560",
          "7312345678901234560"},
         {"https://jingxuan.douyin.com/m/video/7312345678901234567?app=aweme", "7312345678901234567"}},
        {"https://jingxuan.douyin.com/", "https://jingxuan.douyin.com/m/user/1", "https://www.douyin.com/", "https://www.douyin.com/user/MS4wLjABAAAA", "https://live.douyin.com/123456",
         "https://v.douyin.com/", "https://www.douyin.com.evil.cn/video/7312345678901234567"}}},
      {"kuaishou",
       {{{"https://v.kuaishou.com/J8Gx2bYS", ""},
         {"https://v.kuaishou.com/f/X-3aBcDeFgHiJ", ""},
         {"https://www.kuaishou.com/short-video/3xabc2def9ghij4?authorId=3xk", "3xabc2def9ghij4"},
         {"https://v.m.chenzhongtech.com/fw/photo/3xabc2def9ghij4?fid=1&cc=share_copylink", "3xabc2def9ghij4"}},
        {"https://www.kuaishou.com/", "https://live.kuaishou.com/u/abc", "https://www.kuaishou.com/profile/3xk"}}},
      {"redbook",
       {{{"http://xhslink.com/a/AbCdEfGh", ""},
         {"https://xhslink.com/AbCdEf", ""},
         {"https://xhs.cn/a/AbCdEf", ""},
         {"https://www.xiaohongshu.com/discovery/item/65a1b2c3d4e5f6a7b8c9d0e1?xsec_token=AB1", "65a1b2c3d4e5f6a7b8c9d0e1"},
         {"https://www.xiaohongshu.com/explore/65a1b2c3d4e5f6a7b8c9d0e1", "65a1b2c3d4e5f6a7b8c9d0e1"},
         {"https://www.xiaohongshu.com/user/profile/5f0000000000000000000001/65a1b2c3d4e5f6a7b8c9d0e1",
          "65a1b2c3d4e5f6a7b8c9d0e1"}},
        {"https://www.xiaohongshu.com/explore", "https://www.xiaohongshu.com/user/profile/5f0000000000000000000001",
         "https://www.xiaohongshu.com/explore/xyz"}}},
      {"pipixia",
       {{{"https://h5.pipix.com/s/AbCd12/", ""}, {"https://h5.pipix.com/item/7312345678901234567?app_id=1319", "7312345678901234567"}},
        {"https://h5.pipix.com/", "https://h5.pipix.com/user/123"}}},
      {"weibo",
       {{{"https://video.weibo.com/show?fid=1034:4961234567890123", "1034:4961234567890123"},
         {"https://h5.video.weibo.com/show?fid=1034:4961234567890123&x=1", "1034:4961234567890123"},
         {"https://weibo.com/tv/show/1034:4961234567890123?from=old_pc_videoshow", "1034:4961234567890123"},
         {"https://weibo.com/1234567890/NbCdEfGhI", "NbCdEfGhI"},
         {"https://m.weibo.com/1234567890/4961234567890123", "4961234567890123"},
         {"https://m.weibo.cn/status/4961234567890123", "4961234567890123"},
         {"https://m.weibo.cn/status/NbCdEfGhI?wm=3333_2001&from=10E", "NbCdEfGhI"},
         {"https://m.weibo.cn/detail/4961234567890123", "4961234567890123"},
         {"https://mapp.api.weibo.cn/fx/8a1b2c3d4e5f60718293a4b5c6d7e8f9.html", ""}},
        {"https://weibo.com/", "https://weibo.com/u/1234567890", "https://weibo.com/1234567890",
         "https://m.weibo.cn/u/1234567890", "https://m.weibo.cn/status/", "https://mapp.api.weibo.cn/fx/"}}},
      {"huoshan",
       {{{"https://share.huoshan.com/hotsoon/s/AbCd1234/", ""},
         {"https://share.huoshan.com/pages/item/index.html?item_id=6912345678901234567&tag=0", "6912345678901234567"}},
        {"https://share.huoshan.com/", "https://share.huoshan.com/pages/user/index.html?id=1"}}},
      {"pipigaoxiao",
       {{{"https://h5.pipigx.com/pp/post/580000123?zy_to=copy_link", "580000123"},
         {"https://h5.ippzone.com/pp/post/580000123", "580000123"}},
        {"https://h5.pipigx.com/", "https://h5.pipigx.com/pp/user/1", "https://h5.ippzone.com/pp/user/1"}}},
      {"weishi",
       {{{"https://isee.weishi.qq.com/ws/app-pages/share/index.html?wxplay=1&id=7ZabCdEfG1234&spid=1", "7ZabCdEfG1234"},
         {"https://h5.weishi.qq.com/weishi/feed/7ZabCdEfG1234/", "7ZabCdEfG1234"},
         {"https://h5.weishi.qq.com/weishi/feed/7ZabCdEfG1234?from=share", "7ZabCdEfG1234"}},
        {"https://isee.weishi.qq.com/", "https://isee.weishi.qq.com/ws/app-pages/share/index.html?wxplay=1",
         "https://h5.weishi.qq.com/weishi/personal/123/"}}},
      {"xigua",
       {{{"https://v.ixigua.com/AbCdEf1/", ""},
         {"https://www.ixigua.com/7312345678901234567?logTag=abc", "7312345678901234567"},
         {"https://m.ixigua.com/video/7312345678901234567", "7312345678901234567"}},
        {"https://www.ixigua.com/", "https://www.ixigua.com/home/123456"}}},
      {"zuiyou",
       {{{"https://share.xiaochuankeji.cn/hybrid/share/post?pid=287654321&zy_to=applink", "287654321"},
         {"https://share.izuiyou.com/hybrid/share/post?pid=287654321&zy_to=applink&share_count=1", "287654321"}},
        {"https://share.xiaochuankeji.cn/", "https://share.xiaochuankeji.cn/hybrid/share/topic?tid=1",
         "https://share.izuiyou.com/hybrid/share/topic?tid=1"}}},
      {"lishipin",
       {{{"https://www.pearvideo.com/video_1795412", "1795412"}, {"https://m.pearvideo.com/detail_1795412", "1795412"}},
        {"https://www.pearvideo.com/", "https://www.pearvideo.com/category_8"}}},
      {"quanmin",
       {{{"https://xspshare.baidu.com/?vid=8034567890123456789&source=share", "8034567890123456789"},
         {"https://quanmin.hao222.com/sv2?source=share-h5&pd=qm_share_mvideo&vid=8034567890123456789", "8034567890123456789"}},
        {"https://xspshare.baidu.com/", "https://xspshare.baidu.com/?source=share",
         "https://quanmin.hao222.com/wise/growth/api/sv/immerse?vid=8034567890123456789", "https://quanmin.hao222.com/sv2"}}},
      {"doupai",
       {{{"https://p.doupai.cc/#/topic/5f1a2b3c4d5e6f7a8b9c0d1e", "5f1a2b3c4d5e6f7a8b9c0d1e"}},
        {"https://p.doupai.cc/", "https://p.doupai.cc/#/user/5f1a"}}},
      {"lvzhou",
       {{{"https://m.oasis.weibo.cn/v1/h5/share?sid=4591234567890123", "4591234567890123"}},
        {"https://m.oasis.weibo.cn/", "https://m.oasis.weibo.cn/v1/h5/share"}}},
      {"quanminkge",
       {{{"https://kg.qq.com/node/play?s=AbCdEf_12-3&shareuid=1", "AbCdEf_12-3"},
         {"https://node.kg.qq.com/play?s=AbCdEf_12-3", "AbCdEf_12-3"},
         {"https://kg2.qq.com/node/play?s=AbCdEf_12-3&g_f=personal", "AbCdEf_12-3"},
         {"https://kg3.qq.com/node/play?s=AbCdEf_12-3", "AbCdEf_12-3"}},
        {"https://kg.qq.com/", "https://kg.qq.com/node/personal?uid=1", "https://kg2.qq.com/node/personal?uid=1",
         "https://kgg.qq.com/node/play?s=AbCdEf_12-3"}}},
      {"sixroom",
       {{{"https://m.6.cn/v/6123456", "6123456"},
         {"https://v.6.cn/minivideo/6123456", "6123456"},
         {"https://v.6.cn/minivideo/index.php?vid=6123456&from=share", "6123456"}},
        {"https://www.6.cn/", "https://v.6.cn/12345", "https://v.6.cn/minivideo/index.php?from=share"}}},
      {"meipai",
       {{{"https://www.meipai.com/media/1234567890", "1234567890"}, {"http://meipai.com/media/1234567890?x=1", "1234567890"}},
        {"https://www.meipai.com/", "https://www.meipai.com/user/123"}}},
      {"xinpianchang",
       {{{"https://www.xinpianchang.com/a12345678?from=ArticleList", "12345678"}},
        {"https://www.xinpianchang.com/", "https://www.xinpianchang.com/u10000"}}},
      {"haokan",
       {{{"https://haokan.baidu.com/v?vid=9876543210123456789&tab=", "9876543210123456789"},
         {"https://haokan.hao123.com/v?pd=share&vid=9876543210123456789", "9876543210123456789"}},
        {"https://haokan.baidu.com/", "https://haokan.baidu.com/author/123"}}},
      {"huya",
       {{{"https://v.huya.com/play/987654321.html", "987654321"},
         {"https://www.huya.com/video/play/987654321.html", "987654321"}},
        {"https://v.huya.com/", "https://www.huya.com/660000", "https://v.huya.com/u/123",
         "https://www.huya.com/video/u/123"}}},
      {"acfun",
       {{{"https://www.acfun.cn/v/ac43210987", "43210987"},
         {"https://m.acfun.cn/v/?ac=43210987&sid=1", "43210987"},
         {"https://www.acfun.cn/v/ac43210987_2", "43210987_2"},
         {"https://www.acfun.cn/v/ac43210987_12?shareUid=1", "43210987_12"}},
        {"https://www.acfun.cn/", "https://live.acfun.cn/live/378269", "https://www.acfun.cn/u/123"}}},
      {"cctv",
       {{{"https://tv.cctv.com/2024/01/05/VIDEabcDEF123.shtml", ""},
         {"https://news.cctv.com/2023/12/31/ARTIabc123.shtml?spm=x", ""},
         {"https://tv.cctv.cn/2024/01/05/VIDEabcDEF123.shtml", ""},
         {"https://news.cntv.cn/2013/05/01/VIDE1367398450545366.shtml", ""},
         {"https://tv.cntv.cn/video/VSET100167216881/7d5a8f9f0ea447f0b0fb1ed3e4b5dd1e",
          "7d5a8f9f0ea447f0b0fb1ed3e4b5dd1e"}},
        {"https://tv.cctv.com/", "https://tv.cctv.com/lm/xwlb/", "https://tv.cntv.cn/",
         "https://vdn.apps.cntv.cn/api/getHttpVideoInfo.do?pid=7d5a8f9f0ea447f0b0fb1ed3e4b5dd1e"}}},
      {"bilibili",
       {{{"https://b23.tv/AbCdEf1", ""},
         {"https://www.bilibili.com/video/BV1xx411c7mD/?spm_id_from=333.1007", "BV1xx411c7mD"},
         {"https://m.bilibili.com/video/BV1xx411c7mD?p=2", "BV1xx411c7mD"},
         {"https://www.bilibili.com/video/av170001", "av170001"},
         {"https://www.bilibili.com/BV1xx411c7mD", "BV1xx411c7mD"},
         {"https://m.bilibili.com/BV1xx411c7mD?share_source=copy_web", "BV1xx411c7mD"},
         {"https://www.bilibili.com/festival/2024bnj?bvid=BV1xx411c7mD&spm_id_from=333.1007", "BV1xx411c7mD"},
         {"https://bili2233.cn/AbCdEf1", ""}},
        {"https://www.bilibili.com/", "https://space.bilibili.com/2", "https://live.bilibili.com/21452505",
         "https://www.bilibili.com/video/BV1xx", "https://www.bilibili.com/festival/2024bnj",
         "https://www.bilibili.com/BV1xx", "https://bili2233.cn/"}}},
      {"qqvideo",
       {{{"https://v.qq.com/x/cover/mzc00200abcdefg/k0012abcdef.html", "k0012abcdef"},
         {"https://v.qq.com/x/page/k0012abcdef.html", "k0012abcdef"},
         {"https://m.v.qq.com/x/m/play?cid=mzc&vid=k0012abcdef", "k0012abcdef"}},
        {"https://v.qq.com/", "https://v.qq.com/x/cover/mzc00200abcdefg.html"}}},
      {"sohu",
       {{{"https://tv.sohu.com/v/dXMvMzM1OTQ2MzY2LzUzMTIzNDU2LnNodG1s.html", ""},
         {"https://my.tv.sohu.com/us/335946366/531234567.shtml", "531234567"}},
        {"https://tv.sohu.com/", "https://my.tv.sohu.com/user/335946366"}}},
      {"twitter",
       {{{"https://x.com/NASA/status/1790123456789012345", "1790123456789012345"},
         {"https://twitter.com/NASA/status/1790123456789012345?s=20", "1790123456789012345"},
         {"https://mobile.twitter.com/NASA/status/1790123456789012345/video/1", "1790123456789012345"},
         {"https://t.co/AbCdEf1234", ""},
         {"https://twitter.com/i/web/status/1790123456789012345", "1790123456789012345"},
         {"https://x.com/i/web/status/1790123456789012345?s=20", "1790123456789012345"}},
        {"https://x.com/NASA", "https://x.com/home", "https://t.co/", "https://twitter.com/i/web/"}}},
  };
  return kTables;
}

// Links no module may claim.
const std::vector<std::string> kForeign = {
    "https://www.example.com/video/7312345678901234567",
    "https://www.box.com/s/abc",
    "http://t.cn/A6abcdEF",
    "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
};

// Modules and platform rows are compared index by index, so their order is part of the contract. A
// platform has to be added at the same position in both lists, and its link table has to be added
// as well.
TEST(ShortVideoUrlTable, EveryModuleHasATableAndTheTableOrder) {
  const auto& rows = service::ShortVideoPlatforms();
  // Guards the loop, which runs to rows.size() and uses the same index on Modules(); with fewer
  // modules than rows it would read past the end.
  ASSERT_EQ(Modules().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Module& m = *Modules()[i];
    // The index is printed because the order is what is being checked: two modules swapped at
    // positions 4 and 7 are reported at exactly these two, while a missing or extra module has
    // already stopped the test at the size check.
    EXPECT_EQ(m.source, rows[i].Source) << "module order differs from the platform table at " << i;
    // A domain added on one side only fails here, so a new host has to go into the module and the
    // platform row together. Hosts a module accepts beyond this list are covered by the last test
    // of the file.
    EXPECT_EQ(m.hosts, rows[i].Domains) << m.source;
    auto it = Tables().find(m.source);
    // Stops the test before the iterator is dereferenced below. It also backs the unchecked
    // lookups in the other tests: if they misbehave on a missing table, this message names the
    // module.
    ASSERT_NE(it, Tables().end()) << "no link table for " << m.source;
    // The other tests loop over these lists, and an empty one would pass there without checking a
    // single link.
    EXPECT_FALSE(it->second.match.empty()) << m.source;
    EXPECT_FALSE(it->second.no_match.empty()) << m.source;
  }
}

// An accepted link goes through two steps: ModuleForURL has to pick this module among all of them,
// then MatchLink has to read the right id and kind. Refused links are tried with MatchLink on this
// module only, since the question is whether the module itself turns them down.
TEST(ShortVideoUrlTable, ModulesAcceptAndRefuseTheirTables) {
  for (const Module* m : Modules()) {
    // Relies on the module having a table. The reference points into the static map, so nothing is
    // copied.
    const auto& t = Tables().find(m->source)->second;
    for (const auto& [url, id] : t.match) {
      // Compares addresses, not names: ModuleForURL has to return the very object listed in
      // Modules(). It is an EXPECT, so a wrongly routed link is still tried on its own module
      // below, which tells a routing error from a matching error.
      EXPECT_EQ(ModuleForURL(url), m) << url << " is not routed to " << m->source;
      // Asks the module directly, whatever the routing above returned.
      auto link = MatchLink(*m, url);
      // The link is dereferenced next, so a refusal has to end the test here; links and modules
      // after it are then not tried in this run.
      ASSERT_TRUE(link) << m->source << " refuses " << url;
      // Shows whether the id was taken from the right place. In douyin's
      // /user/MS4wLjABAAAA?from_tab_name=main&modal_id=7312345678901234560 it has to be the number
      // from the query, not the user name in the path.
      EXPECT_EQ(link->id, id) << url;
      EXPECT_EQ(link->kind == LinkKind::ID, !id.empty()) << url;
    }
    // Does not stop at the first failure, so all links wrongly accepted from this list appear in
    // one run.
    for (const auto& url : t.no_match) EXPECT_FALSE(MatchLink(*m, url)) << m->source << " accepts " << url;
  }
}

// Guards against a pattern that is too wide. Several platforms use sibling hosts, for example
// v.qq.com, kg.qq.com and h5.weishi.qq.com, or m.weibo.cn and m.oasis.weibo.cn, so a loose host
// match in one module could take another's links.
TEST(ShortVideoUrlTable, NoLinkIsClaimedByTwoModules) {
  // All tables are flattened into one list first, so that each link can be offered to all modules,
  // not just to the one whose table it stands in.
  std::vector<std::pair<std::string, std::string>> all;  // owner ("" for none) → link
  for (const auto& [name, t] : Tables()) {
    for (const auto& [url, id] : t.match) all.emplace_back(name, url);
    // Stored without an owner, because a refusal by one module says nothing about the others. The
    // test above already checks that the module of that table refuses it.
    for (const auto& url : t.no_match) all.emplace_back("", url);
  }
  for (const auto& url : kForeign) all.emplace_back("", url);
  for (const auto& [owner, url] : all) {
    // Starts empty for each link and collects names, so a failure prints exactly which modules
    // claimed it.
    std::set<std::string> claimed;
    // Uses MatchLink on each module instead of ModuleForURL, which returns a single module and
    // would therefore hide a second one that also matches.
    for (const Module* m : Modules())
      if (MatchLink(*m, url)) claimed.insert(m->source);
    if (owner.empty()) {
      // Nobody or a single module may take such a link; only an overlap between two is an error
      // here.
      EXPECT_LE(claimed.size(), 1u) << url;
    } else {
      // Stricter than a count of one: the set has to hold the owner and nothing else. A link
      // claimed by nobody, by the wrong module or by the owner plus another fails in each case.
      EXPECT_EQ(claimed, std::set<std::string>{owner}) << url;
    }
  }
  // The loop above would let a foreign link pass with one claimant, as it treats it like any link
  // without an owner. This closes that gap: no module at all may be chosen for it.
  for (const auto& url : kForeign) EXPECT_EQ(ModuleForURL(url), nullptr) << url;
}

// The platform a parse result names is the module's platform, also for links on hosts the
// table row does not list (m.weibo.cn, kg2.qq.com, bili2233.cn, …).
TEST(ShortVideoUrlTable, ResultsNameTheModulesPlatform) {
  // Uses the accepted links as input, so a link added to a table for a new host is checked against
  // the service's matcher too, without further work. A host known to the module but not to that
  // matcher fails here.
  for (const Module* m : Modules()) {
    for (const auto& [url, id] : Tables().find(m->source)->second.match) {
      // Gets the link only, with no hint about the module, so agreement between the two lookups is
      // really tested.
      const model::Platform* p = service::matchPlatform(url);
      // A null result means that no platform was found, and p is dereferenced on the next line, so
      // the test has to stop here.
      ASSERT_NE(p, nullptr) << url;
      EXPECT_EQ(p->Source, m->source) << url;
    }
  }
  // The counterpart to the loop, which contains only links that have a platform: an unknown host
  // has to give null, not some default row.
  EXPECT_EQ(service::matchPlatform("https://www.example.com/video/1"), nullptr);
}

}  // namespace
