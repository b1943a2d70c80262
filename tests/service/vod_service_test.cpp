// The catalogue service against a local fake catalogue and player pages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/fake_http_origin.hpp"
#include "service/vod_service.hpp"

using namespace skyvane;
using namespace skyvane::service;

namespace {

// Answers the fixed body (status 200) to every request.
class FakeCatalogue {
 public:
  explicit FakeCatalogue(std::string body, int status = 200)
      : body_(std::move(body)), status_(status), origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
          c.Respond(status_, {{"Content-Type", "application/json"}}, body_);
        }) {}
  std::string URL(std::string_view path) const { return origin_.URL(path); }
  std::vector<fakes::FakeRequest> Requests() const { return origin_.Requests(); }

 private:
  std::string body_;
  int status_;
  fakes::FakeHttpOrigin origin_;
};

std::unique_ptr<VodService> ServiceFor(std::string base, std::string id = "77", std::string key = "secret") {
  return VodService::NewVodService({.BaseURL = "  " + base + " ", .APIID = id, .APIKey = key});
}

void ExpectKinded(const Result<model::VodSearchResult>& r, std::string_view kind, std::string_view message) {
  ASSERT_FALSE(r);
  auto k = r.error().FindKinded();
  ASSERT_TRUE(k) << r.error().Text();
  EXPECT_EQ(k->Kind(), kind);
  EXPECT_EQ(k->Text(), message);
}

constexpr std::string_view kOneItem = R"({"code":1,"msg":"数据列表","page":1,"pagecount":3,"total":41,"list":[
  {"vod_id":12,"vod_name":" 测试剧 ","vod_blurb":"<p>好&amp;看</p>","vod_total":2,
   "vod_play_from":"ffm3u8","vod_play_url":"第1集$https://v/1/index.m3u8#第2集$https://v/2/index.m3u8"}]})";

TEST(VodSearch, QueryAndAnswer) {
  FakeCatalogue cat{std::string(kOneItem)};
  auto svc = ServiceFor(cat.URL("/api.php/provide?ac=detail&wd=old&z=1"));
  auto r = svc->Search(Context::Background(), "  流浪 地球 ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Page, 1);
  EXPECT_EQ(r->PageCount, 3);
  EXPECT_EQ(r->Total, 41);
  ASSERT_EQ(r->List.size(), 1u);
  EXPECT_EQ(r->List[0].Name, "测试剧");
  EXPECT_EQ(r->List[0].Blurb, "好&看");
  ASSERT_EQ(r->List[0].Sources.size(), 1u);
  EXPECT_EQ(r->List[0].Sources[0].Name, "极速 M3U8");
  EXPECT_EQ(r->List[0].Sources[0].Episodes.size(), 2u);

  auto reqs = cat.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Parameters sorted by name, ours replacing the endpoint's own of the same name.
  EXPECT_EQ(reqs[0].target,
            "/api.php/provide?ac=detail&act=Api_send&apikey=secret&id=77&wd=%E6%B5%81%E6%B5%AA+%E5%9C%B0%E7%90%83&z=1");
  EXPECT_EQ(reqs[0].Header("User-Agent"), kVodUserAgent);
}

TEST(VodSearch, NewSettingsApplyToTheNextSearch) {
  FakeCatalogue first{std::string(kOneItem)};
  FakeCatalogue second{std::string(kOneItem)};
  auto svc = ServiceFor("");
  ExpectKinded(svc->Search({}, "x"), KindInvalidInput, "未配置影视资源站，请在设置中填写资源站地址");
  svc->SetSettings({.BaseURL = " " + first.URL("/a") + " ", .APIID = " 1 ", .APIKey = " k1 "});
  ASSERT_TRUE(svc->Search({}, "x"));
  svc->SetSettings({.BaseURL = second.URL("/b"), .APIID = "2", .APIKey = "k2"});
  ASSERT_TRUE(svc->Search({}, "y"));
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(first.Requests()[0].target, "/a?act=Api_send&apikey=k1&id=1&wd=x");
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(second.Requests()[0].target, "/b?act=Api_send&apikey=k2&id=2&wd=y");
  svc->SetSettings({.BaseURL = second.URL("/b"), .APIID = "2", .APIKey = ""});
  ExpectKinded(svc->Search({}, "x"), KindInvalidInput, "未配置影视资源站密钥，请在设置中填写资源站密钥");
}

TEST(VodSearch, Refusals) {
  FakeCatalogue cat{std::string(kOneItem)};
  ExpectKinded(ServiceFor(cat.URL("/"))->Search({}, "  "), KindInvalidInput, "搜索关键字不能为空");
  ExpectKinded(ServiceFor("")->Search({}, "x"), KindInvalidInput, "未配置影视资源站，请在设置中填写资源站地址");
  ExpectKinded(ServiceFor(cat.URL("/"), "1", "  ")->Search({}, "x"), KindInvalidInput,
               "未配置影视资源站密钥，请在设置中填写资源站密钥");
  // An empty account id is allowed.
  EXPECT_TRUE(ServiceFor(cat.URL("/"), "")->Search({}, "x"));
  EXPECT_EQ(cat.Requests().back().target, "/?act=Api_send&apikey=secret&id=&wd=x");

  auto bad = ServiceFor("http://[::1/api")->Search({}, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Kind(), KindUpstream);
  EXPECT_TRUE(bad.error().Text().starts_with("影视资源接口地址配置有误: ")) << bad.error().Text();
}

TEST(VodSearch, UpstreamAnswers) {
  std::string big = R"({"code":1,"list":[{"vod_name":")" + std::string(9u << 20, 'a') + R"("}]})";
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"code":0,"msg":"  没有权限 "})", 200, "没有权限"},
      {R"({"code":0,"msg":""})", 200, "影视资源接口返回异常"},
      {R"({"code":-1})", 200, "影视资源接口返回异常"},
      {R"({"code":1,"page":"1"})", 200, "影视资源响应解析失败，请稍后重试"},
      {"<html>busy</html>", 200, "影视资源响应解析失败，请稍后重试"},
      {big, 200, "影视资源响应解析失败，请稍后重试"},  // cut at 8 MiB, so broken
      {"{}", 503, "影视资源接口返回异常状态码: 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FakeCatalogue cat{c.body, c.status};
    ExpectKinded(ServiceFor(cat.URL("/api"))->Search({}, "x"), KindUpstream, c.message);
  }
}

TEST(VodSearch, TransportFailureAndCancellation) {
  std::string url;
  {
    FakeCatalogue gone{"{}"};
    url = gone.URL("/api");
  }
  auto r = ServiceFor(url)->Search({}, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), KindUpstream);
  EXPECT_TRUE(r.error().Text().starts_with("请求影视资源接口失败: Get \"")) << r.error().Text();
  // The address in the library's text carries the key: it is shown masked.
  EXPECT_EQ(r.error().Text().find("secret"), std::string::npos) << r.error().Text();
  EXPECT_NE(r.error().Text().find("apikey=******"), std::string::npos) << r.error().Text();

  FakeCatalogue cat{std::string(kOneItem)};
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto c = ServiceFor(cat.URL("/api"))->Search(ctx, "x");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().ends_with("context canceled")) << c.error().Text();
}

// Player pages: each path answers its own body.
class FakePages {
 public:
  FakePages()
      : origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
          std::string path = r.target.substr(0, r.target.find('?'));
          std::lock_guard lk(mu_);
          auto it = pages_.find(path);
          if (it == pages_.end()) c.Respond(404, {}, "gone");
          else c.Respond(200, {{"Content-Type", "text/html"}}, it->second);
        }) {}
  void Page(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    pages_[path] = std::move(body);
  }
  std::string URL(std::string_view path) const { return origin_.URL(path); }
  std::size_t Requests() const { return origin_.Requests().size(); }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  fakes::FakeHttpOrigin origin_;
};

TEST(VodResolve, PlayerPagesAndTheCache) {
  FakePages pages;
  pages.Page("/play/1.html",
             R"(<script>var player = {}; let url = ' ../media/1/index.m3u8 '; const url2 = "x";</script>)");
  pages.Page("/play/2.html", R"(<script>const   url="https://cdn.example/v.m3u8?t=1";</script>)");
  pages.Page("/play/3.html", "<script>var src = 'x.m3u8';</script>");
  pages.Page("/play/4.html", std::string(600u << 10, ' ') + "<script>var url = 'late.m3u8';</script>");
  auto svc = ServiceFor("");

  auto r1 = svc->ResolvePlay({}, " " + pages.URL("/play/1.html") + " ");
  ASSERT_TRUE(r1) << r1.error().Text();
  EXPECT_EQ(*r1, pages.URL("/media/1/index.m3u8"));
  EXPECT_EQ(pages.Requests(), 1u);
  // Within 30 minutes the answer comes from the cache.
  auto again = svc->ResolvePlay({}, pages.URL("/play/1.html"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r1);
  EXPECT_EQ(pages.Requests(), 1u);

  auto r2 = svc->ResolvePlay({}, pages.URL("/play/2.html"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, "https://cdn.example/v.m3u8?t=1");

  struct Bad {
    std::string path, message;
  } bad[] = {
      {"/play/3.html", "播放页中未找到可播放地址，可能该线路已失效"},
      {"/play/4.html", "播放页中未找到可播放地址，可能该线路已失效"},  // beyond the 512 KiB read
      {"/play/404.html", "播放页返回异常状态码: 404"},
  };
  for (const auto& b : bad) {
    auto r = svc->ResolvePlay({}, pages.URL(b.path));
    ASSERT_FALSE(r) << b.path;
    EXPECT_EQ(r.error().Kind(), KindUpstream);
    EXPECT_EQ(r.error().Text(), b.message);
  }
  // Failures are not cached.
  pages.Page("/play/3.html", "<script>var url = 'now.m3u8';</script>");
  auto r3 = svc->ResolvePlay({}, pages.URL("/play/3.html"));
  ASSERT_TRUE(r3);
  EXPECT_EQ(*r3, pages.URL("/play/now.m3u8"));
}

TEST(VodResolve, AddressesAnsweredWithoutARequest) {
  auto svc = ServiceFor("");
  struct Case {
    std::string in;
    std::string want;  // empty: an invalid_input error with `message`
    std::string message;
  } cases[] = {
      {" https://h/a/INDEX.M3U8?x=1 ", "https://h/a/INDEX.M3U8?x=1", ""},
      {"http://h/a.m3u8", "http://h/a.m3u8", ""},
      {"   ", "", "url 参数不能为空"},
      {"ftp://h/a.html", "", "url 必须是合法的 http/https 链接"},
      {"http:///a.html", "", "url 必须是合法的 http/https 链接"},
      {"not a url", "", "url 必须是合法的 http/https 链接"},
  };
  for (const auto& c : cases) {
    auto r = svc->ResolvePlay({}, c.in);
    if (!c.want.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Kind(), KindInvalidInput);
      EXPECT_EQ(r.error().Text(), c.message);
    }
  }
}

}  // namespace
