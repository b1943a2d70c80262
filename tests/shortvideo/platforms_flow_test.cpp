// Every other platform module, end to end against a fake platform: the share link (short
// links through their redirect), the requests the module builds, and the record it reads
// from a small answer of the shape the platform uses. One row per platform.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "shortvideo/fake_share_site.hpp"
#include "shortvideo/parser.hpp"
#include "shortvideo/platforms/platforms.hpp"

using namespace skyvane;
using namespace skyvane::shortvideo;
using testsupport::FakeReply;
using testsupport::HtmlReply;
using testsupport::JsonReply;
using testsupport::RedirectReply;
using testsupport::FakeShareSite;

namespace {


// Runs platform modules through the public Parser against an in-process FakeShareSite and compares
// what comes out. The first test walks the constant table from Rows(): for each row it builds a
// site, registers the canned replies, creates a Parser from that site's options, parses the share
// link, compares four fields of the result and lets the row inspect the recorded requests. It ends
// by checking that no registered module lacks coverage. The second test enters by platform name
// and video id instead and compares whole error texts. Rows and cases share no state, because site
// and parser are rebuilt for each one.
struct PlatformRow {
  // Must be spelled exactly like the module's source: the coverage check at the end of the first
  // test matches on it. It is not passed to the parser, which has to find the module from
  // share_url alone.
  std::string source;
  // Handed over exactly as a user would paste it. Where it is a short link, the first route of the
  // row answers with a redirect, which may be absolute (pipixia) or relative to the host
  // (huoshan).
  std::string share_url;
  // The servers the row expects to be contacted, which need not include the host of the share
  // link. quanmin's link is on xspshare.baidu.com, yet only quanmin.hao222.com is listed, because
  // the vid is already in the link. xigua needs two, one for the short link and one for the page
  // it leads to.
  std::vector<std::string> origins;
  // Keyed by path alone, without host or query. Rows with several origins therefore share one path
  // space, and their paths have to differ from each other.
  std::vector<std::pair<std::string, FakeReply>> routes;
  // Expected after clean-up, not as sent: lishipin's "&amp;amp;" has to arrive as a plain
  // ampersand, and lvzhou's line break tag has to vanish, so its two words join. Empty where the
  // reply carries no title, as for huoshan.
  std::string title;
  // Where a reply offers several qualities, this is the best one, and the replies vary its
  // position so that taking the first or last entry is not enough: xinpianchang lists widths 960,
  // 1920, 1280 and expects the 1920 file. lishipin's address is rewritten as well: the systemTime
  // part 1700000000123 of srcUrl gives way to cont-1795412, built from the video id.
  std::string video_url;
  // Only the name is compared; ids and avatars in the replies are there for shape. Empty for rows
  // whose reply names no author, such as meipai.
  std::string author;
  // Not necessarily present in the reply. pipigaoxiao sends an empty cover_urls, so the expected
  // address is built from image id 3001; qqvideo's is built from the video id; meipai's starts
  // with two slashes and has to gain the https scheme.
  std::string cover_url;
  // Optional: nullptr makes an empty function, which the test skips. A check must name a path that
  // its row really requests, since it dereferences what Last returns.
  std::function<void(const FakeShareSite&)> check;  // what the requests must have carried
};

// The table is a function-local static, built on the first call and then returned by reference, so
// its strings and replies don't depend on the initialization order of globals in other source
// files.
const std::vector<PlatformRow>& Rows() {
  // Rows are filled by position, so their values follow the field order of PlatformRow. The four
  // expected strings stand side by side and share a type: swapping two of them still compiles and
  // shows up only as a failed comparison.
  static const std::vector<PlatformRow> kRows = {
      {"pipixia", "https://h5.pipix.com/s/AbCd12/", {"https://h5.pipix.com", "https://api.pipix.com"},
       {{"/s/AbCd12/", RedirectReply("https://h5.pipix.com/item/7312345678901234567?app_id=1319")},
        {"/bds/cell/cell_comment/", JsonReply(R"({"status_code":0,"data":{"cell_comments":[{"comment_info":{"item":{
          "content":"笑死","author":{"id":77,"name":"虾友","avatar":{"download_list":[{"url":"https://p/av.jpg"}]}},
          "origin_video_download":{"url_list":[{"url":"https://v/origin.mp4"}]},"video":{"video_high":{"url_list":[{"url":"https://v/wm.mp4"}]}},
          "cover":{"url_list":[{"url":"https://p/c.jpg"}]}}}}]}})")}},
       "笑死", "https://v/origin.mp4", "虾友", "https://p/c.jpg",
       [](const FakeShareSite& s) { EXPECT_NE(s.Last("/bds/cell/cell_comment/")->target.find("cell_id=7312345678901234567"), std::string::npos); }},
      {"huoshan", "https://share.huoshan.com/hotsoon/s/AbCd1234/", {"https://share.huoshan.com"},
       {{"/hotsoon/s/AbCd1234/", RedirectReply("/pages/item/index.html?item_id=6912345678901234567&tag=0")},
        {"/api/item/info", JsonReply(R"({"status_code":0,"data":{"item_info":{"item_id":"6912345678901234567","url":"https://api-hl.huoshan.com/play.mp4","cover":"https://p/h.jpg"}}})")}},
       "", "https://api-hl.huoshan.com/play.mp4", "", "https://p/h.jpg", nullptr},
      {"pipigaoxiao", "https://h5.pipigx.com/pp/post/580000123?zy_to=copy_link", {"https://h5.pipigx.com"},
       {{"/ppapi/share/fetch_content", JsonReply(R"({"ret":1,"data":{"post":{"content":"搞笑","member":{"id":5,"name":"皮友"},
          "imgs":[{"id":3001}],"videos":{"3001":{"url":"https://v/pp.mp4","cover_urls":[]}}}}})")}},
       "搞笑", "https://v/pp.mp4", "皮友", "https://file.ippzone.com/img/view/id/3001",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/ppapi/share/fetch_content")->body, R"({"pid":580000123,"type":"post","mid":null})"); }},
      {"weishi", "https://isee.weishi.qq.com/ws/app-pages/share/index.html?wxplay=1&id=7ZabCdEfG1234&spid=1",
       {"https://h5.weishi.qq.com"},
       {{"/webapp/json/weishi/WSH5GetPlayPage", JsonReply(R"({"ret":0,"msg":"success","data":{"feeds":[{"feed_desc":"微视",
          "poster":{"id":"p1","nick":"视友","avatar":"https://p/a.jpg"},"video_url":"https://v/ws.mp4",
          "video_cover":{"static_cover":{"url":"https://p/ws.jpg"}}}]}})")}},
       "微视", "https://v/ws.mp4", "视友", "https://p/ws.jpg",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/webapp/json/weishi/WSH5GetPlayPage")->body, R"({"feedid":"7ZabCdEfG1234","recommendtype":0})"); }},
      {"xigua", "https://v.ixigua.com/AbCdEf1/", {"https://v.ixigua.com", "https://www.ixigua.com"},
       {{"/AbCdEf1/", RedirectReply("https://www.ixigua.com/7312345678901234567?logTag=abc")},
        // main_url values: Base64 of https://v/360.mp4 and https://v/720.mp4
        {"/7312345678901234567", HtmlReply(R"(<script>window._SSR_HYDRATED_DATA={"anyVideo":{"gidInformation":{"packerData":{"video":{
          "title":"西瓜","user_info":{"user_id":9,"name":"瓜农","avatar_url":"https://p/a.jpg"},"poster_url":"https://p/x.jpg",
          "videoResource":{"normal":{"video_list":{"video_1":{"vheight":360,"main_url":"aHR0cHM6Ly92LzM2MC5tcDQ="},
          "video_2":{"vheight":720,"main_url":"aHR0cHM6Ly92LzcyMC5tcDQ="},"video_3":{"vheight":undefined}}}}}}}}}</script>)")}},
       "西瓜", "https://v/720.mp4", "瓜农", "https://p/x.jpg", nullptr},
      {"zuiyou", "https://share.xiaochuankeji.cn/hybrid/share/post?pid=287654321&zy_to=applink", {"https://share.xiaochuankeji.cn"},
       {{"/planck/share/post/detail", JsonReply(R"({"ret":1,"data":{"post":{"content":"最右","member":{"id":8,"name":"右友",
          "avatar_urls":{"origin":{"urls":["https://p/zy.jpg"]}}},"imgs":[{"id":42}],"videos":{"42":{"url":"https://v/zy.mp4","cover_urls":["https://p/zc.jpg"]}}}}})")}},
       "最右", "https://v/zy.mp4", "右友", "https://p/zc.jpg", nullptr},
      {"lishipin", "https://www.pearvideo.com/video_1795412", {"https://www.pearvideo.com"},
       {{"/videoStatus.jsp", JsonReply(R"({"resultStatus":"1","systemTime":"1700000000123","videoInfo":{"video_image":"https://p/pear.jpg",
          "videos":{"srcUrl":"https://video.pearvideo.com/mp4/1700000000123-15123456-hd.mp4"}}})")},
        {"/video_1795412", HtmlReply(R"(<h1 class="video-tt">梨 &amp; 视频</h1>)")}},
       "梨 & 视频", "https://video.pearvideo.com/mp4/cont-1795412-15123456-hd.mp4", "", "https://p/pear.jpg",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/videoStatus.jsp")->Header("Referer"), "https://www.pearvideo.com/video_1795412"); }},
      {"quanmin", "https://xspshare.baidu.com/?vid=8034567890123456789&source=share", {"https://quanmin.hao222.com"},
       {{"/wise/growth/api/sv/immerse", JsonReply(R"({"errno":0,"data":{"author":{"id":"a1","name":"小视","icon":"https://p/i.jpg"},
          "meta":{"title":"度小视","poster":"https://p/q.jpg","video_info":{"clarityUrl":[{"key":"sd","url":"https://v/sd.mp4"},{"key":"hd","url":"https://v/hd.mp4"}]}}}})")}},
       "度小视", "https://v/hd.mp4", "小视", "https://p/q.jpg", nullptr},
      {"doupai", "https://p.doupai.cc/#/topic/5f1a2b3c4d5e6f7a8b9c0d1e", {"https://v2.doupai.cc"},
       {{"/topic/5f1a2b3c4d5e6f7a8b9c0d1e.json", JsonReply(R"({"code":0,"data":{"name":"逗拍","videoUrl":"https://v/dp.mp4",
          "imageUrl":"https://p/dp.jpg","userId":{"id":"u1","name":"拍友","avatar":"https://p/a.jpg"}}})")}},
       "逗拍", "https://v/dp.mp4", "拍友", "https://p/dp.jpg", nullptr},
      {"lvzhou", "https://m.oasis.weibo.cn/v1/h5/share?sid=4591234567890123", {"https://m.oasis.weibo.cn"},
       {{"/v1/h5/share", HtmlReply(R"(<div class="avatar"><img class="img" src="https://p/lz-a.jpg"></div><div class="nickname"> 洲民 </div>
          <div class="status-title">绿洲<br>日常</div><video class="video" src="https://v/lz.mp4?a=1&amp;b=2" poster="https://p/lz.jpg"></video>)")}},
       "绿洲日常", "https://v/lz.mp4?a=1&b=2", "洲民", "https://p/lz.jpg", nullptr},
      {"quanminkge", "https://kg.qq.com/node/play?s=AbCdEf_12-3&shareuid=1", {"https://kg.qq.com"},
       {{"/node/play", HtmlReply(R"(<script>window.__DATA__ = {"detail":{"content":"晴天","nick":"歌手","uid":"k1","avatar":"https://p/kg.jpg",
          "cover":"https://p/kc.jpg","playurl":"https://v/song.m4a","playurl_video":""}};</script>)")}},
       "晴天", "https://v/song.m4a", "歌手", "https://p/kc.jpg",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/node/play")->target, "/node/play?s=AbCdEf_12-3"); }},
      {"sixroom", "https://m.6.cn/v/6123456", {"https://v.6.cn"},
       {{"/coop/mobile/index.php", JsonReply(R"({"flag":"001","content":{"title":"六间房","playurl":"https://v/6.mp4","picurl":"https://p/6.jpg",
          "uid":"61","alias":"主播","picuser":"https://p/6a.jpg"}})")}},
       "六间房", "https://v/6.mp4", "主播", "https://p/6.jpg", nullptr},
      {"meipai", "https://www.meipai.com/media/1234567890", {"https://www.meipai.com"},
       // data-video: "2d40" reversed is 0x04d2 = 1234: two fillers after 1 character, four ending 3 from the end
       {{"/media/1234567890", HtmlReply(R"(<meta name="description" content="美拍 &quot;日常&quot;"><meta property="og:image" content="//mvimg/cover.jpg">
          <div data-video="2d40a@@HR0cHM6Ly9tdnZpZGVvNS5tZWl0dWRhdGEuY29tL2FiYy5tc####DQ="></div>)")}},
       "美拍 \"日常\"", "https://mvvideo5.meitudata.com/abc.mp4", "", "https://mvimg/cover.jpg", nullptr},
      {"xinpianchang", "https://www.xinpianchang.com/a12345678?from=ArticleList", {"https://www.xinpianchang.com"},
       {{"/a12345678", HtmlReply(R"(<script id="__NEXT_DATA__" type="application/json">{"props":{"pageProps":{"detail":{"title":"短片",
          "cover":"https://p/x.jpg","author":{"userinfo":{"id":3,"username":"导演","avatar":"https://p/d.jpg"}},
          "video":{"content":{"progressive":[{"url":"https://v/540.mp4","width":960},{"url":"https://v/1080.mp4","width":1920},{"url":"https://v/720.mp4","width":1280}]}}}}}}</script>)")}},
       "短片", "https://v/1080.mp4", "导演", "https://p/x.jpg", nullptr},
      {"haokan", "https://haokan.hao123.com/v?pd=share&vid=9876543210123456789", {"https://haokan.baidu.com"},
       {{"/v", HtmlReply(R"(<script>window.__PRELOADED_STATE__ = {"curVideoMeta":{"title":"好看","poster":"https://p/hk.jpg","playurl":"https://v/sd.mp4",
          "clarityUrl":[{"key":"sd","url":"https://v/sd.mp4"},{"key":"1080p","url":"https://v/1080.mp4"}],"mth":{"mthid":"m1","author_name":"百家号","author_photo":"https://p/bj.jpg"}},"x":undefined};</script>)")}},
       "好看", "https://v/1080.mp4", "百家号", "https://p/hk.jpg",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/v")->target, "/v?vid=9876543210123456789"); }},
      {"huya", "https://v.huya.com/play/987654321.html", {"https://liveapi.huya.com"},
       {{"/moment/getMomentContent", JsonReply(R"({"status":200,"message":"","data":{"moment":{"title":"精彩","videoInfo":{"videoTitle":"虎牙精彩",
          "videoCover":"https://p/hy.jpg","uid":11,"nickName":"虎牙主播","avatarUrl":"https://p/hya.jpg",
          "definitions":[{"url":"https://v/hy540.mp4","height":540},{"url":"https://v/hy1080.mp4","height":1080}]}}}})")}},
       "虎牙精彩", "https://v/hy1080.mp4", "虎牙主播", "https://p/hy.jpg", nullptr},
      {"acfun", "https://www.acfun.cn/v/ac43210987", {"https://www.acfun.cn"},
       {{"/v/ac43210987", HtmlReply(R"(<script>window.pageInfo = window.videoInfo = {"title":"A站","coverUrl":"https://p/ac.jpg",
          "user":{"id":"12","name":"阿婆主","headUrl":"https://p/up.jpg"},
          "currentVideoInfo":{"ksPlayJson":"{\"adaptationSet\":[{\"representation\":[{\"url\":\"https://v/ac720.m3u8\",\"height\":720},{\"url\":\"https://v/ac1080.m3u8\",\"height\":1080}]}]}"}};
          window.videoResource = {};</script>)")}},
       "A站", "https://v/ac1080.m3u8", "阿婆主", "https://p/ac.jpg", nullptr},
      {"cctv", "https://tv.cctv.com/2024/01/05/VIDEabcDEF123.shtml", {"https://tv.cctv.com", "https://vdn.apps.cntv.cn"},
       {{"/2024/01/05/VIDEabcDEF123.shtml", HtmlReply(R"(<script>var guid = "0123456789abcdef0123456789abcdef";</script>)")},
        {"/api/getHttpVideoInfo.do", JsonReply(R"({"title":"新闻联播","image":"https://p/cctv.jpg","play_channel":"CCTV-1","hls_url":"https://hls.cntv/main.m3u8"})")}},
       "新闻联播", "https://hls.cntv/main.m3u8", "CCTV-1", "https://p/cctv.jpg",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/api/getHttpVideoInfo.do")->target, "/api/getHttpVideoInfo.do?pid=0123456789abcdef0123456789abcdef"); }},
      {"qqvideo", "https://v.qq.com/x/cover/mzc00200abcdefg/k0012abcdef.html", {"https://vv.video.qq.com"},
       {{"/getinfo", HtmlReply(R"(QZOutputJson={"s":"o","vl":{"vi":[{"ti":"腾讯","fn":"k0012abcdef.p701.mp4","fvkey":"KEY1",
          "ul":{"ui":[{"url":"https://ugcws.video.gtimg.com/"}]}}]}};)")}},
       "腾讯", "https://ugcws.video.gtimg.com/k0012abcdef.p701.mp4?vkey=KEY1", "",
       "https://puui.qpic.cn/vpic_cover/k0012abcdef/k0012abcdef_hz.jpg/496", nullptr},
      {"twitter", "https://t.co/AbCdEf1234", {"https://t.co", "https://cdn.syndication.twimg.com"},
       {{"/AbCdEf1234", RedirectReply("https://x.com/NASA/status/1790123456789012345/video/1")},
        {"/tweet-result", JsonReply(R"({"__typename":"Tweet","text":"Launch","user":{"id_str":"11348282","name":"NASA","profile_image_url_https":"https://pbs/n.jpg"},
          "mediaDetails":[{"type":"video","media_url_https":"https://pbs/thumb.jpg","video_info":{"variants":[
          {"content_type":"application/x-mpegURL","url":"https://video.twimg.com/pl.m3u8"},
          {"content_type":"video/mp4","bitrate":832000,"url":"https://video.twimg.com/480.mp4"},
          {"content_type":"video/mp4","bitrate":2176000,"url":"https://video.twimg.com/720.mp4"}]}}]})")}},
       "Launch", "https://video.twimg.com/720.mp4", "NASA", "https://pbs/thumb.jpg",
       [](const FakeShareSite& s) {
         // Compares the whole request target, so a change to the language, the parameter order or
         // the token fails here. The id comes from the redirect target, without the trailing
         // /video/1. The token is a fixed expectation, which means the module has to produce the
         // same one for this id on each run, independent of clock or randomness.
         EXPECT_EQ(s.Last("/tweet-result")->target, "/tweet-result?id=1790123456789012345&lang=en&token=4c7u6yfe8qx");
       }},
  };
  return kRows;
}

// Coverage is collected while the rows run and compared with the module list only after the loop,
// so a module added without a row fails this test even when the existing rows pass.
TEST(ShortVideoPlatformFlows, EachModuleParsesItsShareLinkAgainstAFakePlatform) {
  std::set<std::string> covered;
  for (const auto& row : Rows()) {
    // The comparisons below print only values. The trace adds the platform's name to any failure
    // in this iteration, including those raised inside the row's check.
    SCOPED_TRACE(row.source);
    // A new site per row keeps routes and recorded requests apart, so one platform's reply cannot
    // satisfy another's request and Last sees this row's traffic only. It is declared before the
    // parser, so it is also destroyed after it.
    FakeShareSite site;
    // Replies have to be in place before parsing starts, because the parse call below sends its
    // requests straight away.
    for (const auto& [path, reply] : row.routes) site.Route(path, reply);
    // The site's options are what connect the parser to the fake for the listed origins; the
    // module itself keeps using the platform's real addresses.
    Parser p(site.Options(row.origins));
    // Covers the full route: choosing the module from the link, following a redirect if there is
    // one, building the requests and reading the reply. For xigua that means the short link first,
    // then the page /7312345678901234567.
    auto info = p.ParseVideoShareURL(Context::Background(), row.share_url);
    // Has to be an ASSERT, since info is dereferenced next and holds a value only on success. A
    // failure leaves the test at once, so later rows and the coverage check don't run. The error
    // text is evaluated only when the assertion fails.
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->title, row.title);
    // For twitter this demands the mp4 variant with bitrate 2176000, not the one with 832000 and
    // not the m3u8 playlist that is listed first.
    EXPECT_EQ(info->video_url, row.video_url);
    EXPECT_EQ(info->author.name, row.author);
    EXPECT_EQ(info->cover_url, row.cover_url);
    // Calling an empty std::function throws, hence the test before the call. It has to come after
    // the parse, as it reads the requests recorded by then.
    if (row.check) row.check(site);
    covered.insert(row.source);
  }
  // The platforms tested elsewhere, and the one without parsers.
  for (const char* s : {"douyin", "kuaishou", "redbook", "weibo", "bilibili", "sohu"}) covered.insert(s);
  // Reports each uncovered module by name and keeps going, so several gaps show in one run. A new
  // module needs either a row in the table or, if its flow is tested in another place, an entry in
  // the list above.
  for (const Module* m : Modules()) EXPECT_TRUE(covered.contains(m->source)) << m->source << " has no flow test";
}

// Starting from an id skips link matching and redirects, so one route and one origin are enough
// for a case. The comparison is exact, which makes the wording part of the contract: changing an
// error message means changing it here too.
TEST(ShortVideoPlatformFlows, UpstreamRefusalsAreErrorsNamingThePlatform) {
  struct Case {
    // The first two go to ParseVideoID; origin and path describe the single request expected from
    // it. The id shows up in the path when the module puts it there, as with doupai: id "x" gives
    // /topic/x.json.
    std::string source, id, origin, path;
    FakeReply reply;
    // The complete text, starting with the platform's name and a colon.
    std::string want;
  };
  // Each case fails at a different stage. huya's 404 sits in the JSON body, twitter answers with
  // another object type, qqvideo wraps code and message in a script assignment, and doupai fails
  // with HTTP status 500. sixroom's flag "001" is the same as in its successful row above, so the
  // refusal there comes from the result having no media. doupai's text must name the platform's
  // own address, not that of the fake.
  const std::vector<Case> cases = {
      {"huya", "1", "https://liveapi.huya.com", "/moment/getMomentContent", JsonReply(R"({"status":404,"message":"视频不存在"})"),
       "huya: status 404: 视频不存在"},
      {"twitter", "1", "https://cdn.syndication.twimg.com", "/tweet-result", JsonReply(R"({"__typename":"TweetTombstone"})"),
       "twitter: the post is unavailable (deleted, protected or age-restricted)"},
      {"qqvideo", "k0012abcdef", "https://vv.video.qq.com", "/getinfo", HtmlReply(R"(QZOutputJson={"em":61,"msg":"vid is wrong"};)"),
       "qqvideo: vid is wrong (code 61)"},
      {"doupai", "x", "https://v2.doupai.cc", "/topic/x.json", FakeReply{500, {}, "oops"},
       "doupai: https://v2.doupai.cc/topic/x.json answered status 500"},
      {"sixroom", "1", "https://v.6.cn", "/coop/mobile/index.php", JsonReply(R"({"flag":"001","content":{"title":"无地址"}})"),
       "sixroom: parse result has neither a video nor images"},
  };
  for (const auto& c : cases) {
    // Rebuilt per case for the same reason as above: a reply left over from an earlier case must
    // not answer this one.
    FakeShareSite site;
    site.Route(c.path, c.reply);
    Parser p(site.Options({c.origin}));
    // The platform is chosen by name here, so a misspelled source would give a different error
    // text and fail the comparison below.
    auto info = p.ParseVideoID(Context::Background(), c.source, c.id);
    // A success has no error to read, so the test stops here instead of going on to error(). The
    // source is printed because this loop sets no trace.
    ASSERT_FALSE(info) << c.source;
    EXPECT_EQ(info.error().Text(), c.want);
  }
}

}  // namespace
