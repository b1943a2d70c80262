// The VOD endpoints of the real server: search and resolve against a fake catalogue, a
// download job from start to the served file, its cancellation, and the cap on jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "config/config_test_support.hpp"
#include "fakes/fake_hls_server.hpp"
#include "fakes/fake_http_origin.hpp"
#include "net/http_types.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

// A catalogue page with one title, one play source and one episode. The episode's name and address
// are joined by "$", which the search has to split.
constexpr std::string_view kCatalogue = R"({"code":1,"msg":"ok","page":1,"pagecount":1,"total":1,"list":[
  {"vod_id":5,"vod_name":"片","vod_play_from":"m3u8","vod_play_url":"正片$https://v/index.m3u8"}]})";

// Runs the whole application against two local origins, one playing the catalogue and one serving
// HLS media. Tests talk to it over HTTP only, and change settings through the same routes the
// settings screen uses.
class VodRoutes : public ::testing::Test {
 protected:
  // Each test calls this itself rather than relying on SetUp, so it can choose the starting
  // configuration or set environment variables first. With catalogue false, the address and key
  // are left as TestConfig made them.
  void Start(bool catalogue = true, std::string key = "k") {
    config::Config cfg = TestConfig(dir_.Path());
    if (catalogue) cfg.Vod = {.BaseURL = catalogue_.URL("/api.php"), .APIID = "1", .APIKey = key, .Concurrency = 8};
    server_ = TestServer::App(cfg);
    ASSERT_TRUE(server_);
    server_->Start();
  }
  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& h = {},
                                 std::string_view body = {}) {
    return Fetch(server_->Port(), method, target, h, body);
  }
  // Unwraps the envelope's data. A missing answer or another status is recorded as a failure and
  // the caller still gets a value, null when there is no data, so callers that go on to read
  // fields check is_object first.
  json::value Data(const std::optional<HttpResponse>& r) {
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    if (!r) return nullptr;
    auto v = r->Json();
    return v.is_object() && v.as_object().contains("data") ? v.at("data") : json::value(nullptr);
  }
  // The configuration routes, as the settings screen uses them.
  json::object Settings() {
    auto data = Data(Do("GET", "/api/v1/config"));
    return data.is_object() ? data.as_object() : json::object{};
  }
  json::object VodShown() { return Settings().at("config").at("vod").as_object(); }
  std::optional<HttpResponse> SaveSettings(const json::value& body) {
    return Do("POST", "/api/v1/config/update", {{"Content-Type", "application/json"}}, json::Encode(body));
  }
  // Sends back the configuration as shown with the VOD section changed.
  std::optional<HttpResponse> SaveVod(const std::function<void(json::object&)>& change) {
    // The whole configuration makes the round trip, so a stored key goes back as its mask unless
    // the change replaces it. The tests on masked keys depend on this.
    json::object cfg = Settings().at("config").as_object();
    change(cfg["vod"].as_object());
    return SaveSettings(cfg);
  }
  // Puts ";" after each entry, so one string comparison checks the names, their number and their
  // order at once, as in "vod.base_url;vod.api_id;".
  static std::string Keys(const json::value& v) {
    std::string out;
    for (const auto& s : v.as_array()) out += std::string(s.as_string()) + ";";
    return out;
  }
  // The catalogue key the fake catalogue received with the last search.
  std::string LastKey() {
    auto reqs = catalogue_.Requests();
    // "(none)" means that no request arrived at all, "(absent)" that the last one carried no key,
    // so a failed comparison tells the two apart.
    if (reqs.empty()) return "(none)";
    const std::string& t = reqs.back().target;
    auto at = t.find("apikey=");
    // Skips the 7 characters of "apikey=" and stops at the next "&". In "/api.php?apikey=k&x=1"
    // the match is at 9 and the "&" at 17, so the length is 17 - 9 - 7 = 1. When the key comes
    // last, find gives npos and substr cuts the huge length at the end of the string.
    return at == std::string::npos ? "(absent)" : t.substr(at + 7, t.find('&', at) - at - 7);
  }

  std::string Progress(const std::string& id) { return "/api/v1/vod/download/progress?job_id=" + id; }
  std::string FileURL(const std::string& id) { return "/api/v1/vod/download/file?job_id=" + id; }
  // Starts a download and returns its job id. Data reports a refusal as a failure, so tests that
  // expect one send their own request instead.
  std::string StartJob(const std::string& url, const std::string& name) {
    auto r = Do("POST", "/api/v1/vod/download", {{"Content-Type", "application/json"}},
                json::Encode(json::object{{"url", url}, {"name", name}}));
    return std::string(Data(r).at("job_id").as_string());
  }
  // Polls the progress route until the job is finished (neither queued nor running); answers every
  // percent seen.
  std::vector<double> WaitDone(const std::string& id, json::value& last) {
    std::vector<double> seen;
    // Bounds the wait: 3000 polls with 10 ms between them make at least 30 seconds before the job
    // counts as stuck.
    for (int i = 0; i < 3000; ++i) {
      last = Data(Do("GET", Progress(id)));
      if (!last.is_object()) break;
      // Returns before the percent is stored, so the finished job's 100 is found only in last and
      // the list holds unfinished states alone.
      if (last.at("state") != "running" && last.at("state") != "queued") return seen;
      seen.push_back(last.at("percent").to_number<double>());
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job did not finish";
    return seen;
  }

  // Any search gets the same page whatever its keyword, except wd=fail, which makes the catalogue
  // itself answer 500.
  fakes::FakeHttpOrigin catalogue_{[](const fakes::FakeRequest& r, fakes::FakeConn& c) {
    if (r.target.find("wd=fail") != std::string::npos) c.Respond(500, {}, "down");
    else c.Respond(200, {{"Content-Type", "application/json"}}, kCatalogue);
  }};
  fakes::FakeHlsServer hls_;
  TempDir dir_;
  std::unique_ptr<TestServer> server_;  // last: stopped (and its downloads cancelled) first
};

TEST_F(VodRoutes, SearchAndResolve) {
  Start();
  // The keyword decodes to a single space, which counts as empty.
  ExpectError(Do("GET", "/api/v1/vod/search?wd=%20"), 400, 4000, "wd 参数不能为空");
  // A failing catalogue is reported as 422 with the upstream status in the message, not passed on
  // as a 500 of this server.
  ExpectError(Do("GET", "/api/v1/vod/search?wd=fail"), 422, 4220, "影视资源接口返回异常状态码: 500");
  auto data = Data(Do("GET", "/api/v1/vod/search?wd=%E7%89%87"));
  // The catalogue sends only an id, a name and the play fields; the others come out as empty
  // strings or 0 rather than being left out. The source code m3u8 also gains a display name.
  EXPECT_EQ(json::Encode(data),
            R"({"page":1,"pagecount":1,"total":1,"list":[{"id":5,"name":"片","sub":"","pic":"","remarks":"",)"
            R"("type_name":"","year":"","area":"","lang":"","actor":"","director":"","class":"","blurb":"",)"
            R"("content":"","score":"","pubdate":"","total":0,"sources":[{"code":"m3u8","name":"M3U8 线路",)"
            R"("episodes":[{"name":"正片","url":"https://v/index.m3u8"}]}]}]})");

  ExpectError(Do("GET", "/api/v1/vod/resolve"), 400, 4000, "url 参数不能为空");
  ExpectError(Do("GET", "/api/v1/vod/resolve?url=ftp%3A%2F%2Fh%2Fa"), 400, 4000, "url 必须是合法的 http/https 链接");
  // A link that already points at an m3u8 playlist comes back unchanged.
  auto resolved = Data(Do("GET", "/api/v1/vod/resolve?url=" + net::QueryEscape("https://h/a/b.m3u8")));
  EXPECT_EQ(json::Encode(resolved), R"({"url":"https://h/a/b.m3u8"})");
}

TEST_F(VodRoutes, UnconfiguredCatalogue) {
  Start(false);
  ExpectError(Do("GET", "/api/v1/vod/search?wd=x"), 400, 4000, "未配置影视资源站，请在设置中填写资源站地址");
  // Saving an address without a key is accepted here, as no key is stored yet; the missing key is
  // reported only by the next search.
  auto r = SaveVod([&](json::object& v) { v["base_url"] = catalogue_.URL("/api.php"); });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  ExpectError(Do("GET", "/api/v1/vod/search?wd=x"), 400, 4000, "未配置影视资源站密钥，请在设置中填写资源站密钥");
  // Both refusals came before any request went out to the catalogue.
  EXPECT_TRUE(catalogue_.Requests().empty());
}

// The catalogue set, read back and changed through the configuration routes: each change
// reaches the next search, the key is only ever shown masked and a masked key keeps it.
TEST_F(VodRoutes, CatalogueThroughTheSettings) {
  Start(false);
  EXPECT_EQ(json::Encode(VodShown()), R"({"base_url":"","api_id":"","apikey":"","concurrency":8})");
  auto r = SaveVod([&](json::object& v) {
    v["base_url"] = catalogue_.URL("/api.php");
    v["api_id"] = "1";
    v["apikey"] = "key-1";
  });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  // The whole configuration was posted, yet applied names only the settings whose values differ
  // from before.
  EXPECT_EQ(Keys(Data(r).at("applied")), "vod.base_url;vod.api_id;vod.apikey;");
  EXPECT_EQ(Data(Do("GET", "/api/v1/vod/search?wd=x")).at("total"), 1);
  EXPECT_EQ(LastKey(), "key-1");
  // The mask is always six stars and so does not give away the length: key-1 has five characters
  // and is shown the same way as the seven of env-key.
  EXPECT_EQ(json::Encode(VodShown()),
            json::Encode(json::object{{"base_url", catalogue_.URL("/api.php")}, {"api_id", "1"}, {"apikey", "******"},
                                      {"concurrency", 8}}));

  // Sent back masked with another change: the key stays.
  r = SaveVod([](json::object& v) { v["api_id"] = "2"; });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  // The mask came back in the same request but is not listed, so it counted as unchanged instead
  // of being stored as a new key.
  EXPECT_EQ(Keys(Data(r).at("applied")), "vod.api_id;");
  // The search is run for its effect on the fake catalogue, whose last request LastKey then reads;
  // Data only makes sure it succeeded.
  Data(Do("GET", "/api/v1/vod/search?wd=x"));
  EXPECT_EQ(LastKey(), "key-1");
  EXPECT_NE(catalogue_.Requests().back().target.find("id=2"), std::string::npos);

  // A form that leaves the section (or its key) out keeps it too.
  r = SaveSettings(json::object{{"vod", json::object{{"api_id", "3"}}}});
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  r = SaveSettings(json::object{{"proxy", ""}});
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  EXPECT_EQ(VodShown().at("api_id"), "3");
  Data(Do("GET", "/api/v1/vod/search?wd=x"));
  EXPECT_EQ(LastKey(), "key-1");

  // A new key applies to the next search.
  r = SaveVod([](json::object& v) { v["apikey"] = "key-2"; });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  EXPECT_EQ(Keys(Data(r).at("applied")), "vod.apikey;");
  Data(Do("GET", "/api/v1/vod/search?wd=x"));
  EXPECT_EQ(LastKey(), "key-2");

  // Refused, and nothing changes: the key must not follow the address elsewhere unseen, and
  // the concurrency has a range.
  const std::size_t searches = catalogue_.Requests().size();
  ExpectError(SaveVod([](json::object& v) { v["base_url"] = "https://elsewhere.test.invalid/api.php"; }), 400, 4000,
              "资源站地址已更改，请重新填写资源站密钥");
  // The values 0 and 33 lie just outside the allowed range of 1 to 32, and -1 covers negative
  // input.
  for (std::int64_t n : {0, 33, -1}) {
    ExpectError(SaveVod([n](json::object& v) { v["concurrency"] = n; }), 400, 4000,
                "影视下载并发分片数必须在 1 到 32 之间");
  }
  // The key is sent in clear along with the address, so the rule about a changed address without
  // its key cannot be what refuses this save.
  ExpectError(SaveVod([](json::object& v) {
                v["base_url"] = "ftp://h/api";
                v["apikey"] = "key-2";
              }),
              400, 4000, "资源站地址必须以 http:// 或 https:// 开头");
  EXPECT_EQ(VodShown().at("base_url").as_string(), catalogue_.URL("/api.php"));
  EXPECT_EQ(VodShown().at("concurrency"), 8);
  Data(Do("GET", "/api/v1/vod/search?wd=x"));
  EXPECT_EQ(catalogue_.Requests().size(), searches + 1);
  EXPECT_EQ(LastKey(), "key-2");

  // Cleared: the search says how to set it up again.
  r = SaveVod([](json::object& v) {
    v["base_url"] = "";
    v["apikey"] = "";
  });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  // Address and key are both gone by now, and the address is the one reported first.
  ExpectError(Do("GET", "/api/v1/vod/search?wd=x"), 400, 4000, "未配置影视资源站，请在设置中填写资源站地址");
  // An empty key is shown as empty, not as a mask, so the form can tell "not set" from "set but
  // hidden".
  EXPECT_EQ(VodShown().at("apikey"), "");
}

// Set by environment variables, the catalogue settings are read-only: reported as locked,
// the key still masked, and only its mask is taken back.
TEST_F(VodRoutes, EnvironmentLockedCatalogue) {
  config::testing::ScopedEnv key("VOD_APIKEY", "env-key");
  config::testing::ScopedEnv address("VOD_BASE_URL", catalogue_.URL("/api.php"));
  // Given no value, so the concurrency stays free to change while the address and the key are
  // locked.
  config::testing::ScopedEnv concurrency("VOD_CONCURRENCY", std::nullopt);
  Start(true, "env-key");  // the catalogue the variables name, as the load gives it
  const auto locked = Settings().at("env_locked");
  EXPECT_NE(std::find(locked.as_array().begin(), locked.as_array().end(), json::value("vod.apikey")),
            locked.as_array().end());
  EXPECT_NE(std::find(locked.as_array().begin(), locked.as_array().end(), json::value("vod.base_url")),
            locked.as_array().end());
  EXPECT_EQ(VodShown().at("apikey"), "******");

  ExpectError(SaveVod([](json::object& v) { v["apikey"] = "typed-key"; }), 400, 4000,
              "vod.apikey 已被环境变量 VOD_APIKEY 覆盖，请在运行环境中修改该变量并重启应用");
  // The key goes back as its mask here, and the rule about a changed address answers before the
  // environment lock does.
  ExpectError(SaveVod([](json::object& v) { v["base_url"] = "https://elsewhere.test.invalid/api.php"; }), 400, 4000,
              "资源站地址已更改，请重新填写资源站密钥");
  // Typing a key gets past that rule, so the lock is what answers. Both settings differ from their
  // variables, and the address is the one named.
  ExpectError(SaveVod([](json::object& v) {
                v["base_url"] = "https://elsewhere.test.invalid/api.php";
                v["apikey"] = "k";
              }),
              400, 4000, "vod.base_url 已被环境变量 VOD_BASE_URL 覆盖，请在运行环境中修改该变量并重启应用");
  // Free keys still change while the locked ones come back as shown.
  auto r = SaveVod([](json::object& v) { v["concurrency"] = 2; });
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  // The locked address and the masked key were part of the same request; coming back as shown,
  // they neither block the save nor appear as applied.
  EXPECT_EQ(Keys(Data(r).at("applied")), "vod.concurrency;");
  Data(Do("GET", "/api/v1/vod/search?wd=x"));
  EXPECT_EQ(LastKey(), "env-key");
}

TEST_F(VodRoutes, StartRefusals) {
  Start();
  auto post = [&](std::string_view body) {
    return Do("POST", "/api/v1/vod/download", {{"Content-Type", "application/json"}}, body);
  };
  auto bad_json = post("{");
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 400);
  // Only the prefix is fixed, and the detail after it is left to the JSON decoder; the type
  // mismatch below is compared in full.
  EXPECT_TRUE(std::string(bad_json->Json().at("message").as_string()).starts_with("请求体不是合法 JSON: "))
      << bad_json->body;
  ExpectError(post(R"({"url":5})"), 400, 4000,
              "请求体不是合法 JSON: json: cannot unmarshal number into Go struct field vodDownloadStartReq.url of "
              "type string");
  ExpectError(post(R"({"url":"ftp://h/x.m3u8"})"), 400, 4000, "url 必须是合法的 http/https 链接");
}

TEST_F(VodRoutes, DownloadFromStartToFile) {
  Start();
  const auto& media = fakes::GenerateMedia({});
  std::string url = hls_.PublishMedia("/d/", media);
  // Numbering starts at 0, so this blocks the third segment and keeps the job running for as long
  // as the test needs to look at it.
  hls_.Hold("/d/seg2.ts");
  std::string id = StartJob(url, "流浪地球 第1集");
  // Job ids have 16 characters, as does the made-up id the other tests use for an unknown job.
  ASSERT_EQ(id.size(), 16u);
  // The same address while running: the same job.
  EXPECT_EQ(StartJob(url, "other"), id);

  // Two segments in, the job waits on the third.
  json::value info;
  for (int i = 0; i < 3000; ++i) {
    info = Data(Do("GET", Progress(id)));
    // Segments account for 94 points on top of a base of 2: two of six give 31.33 + 2 = 33.33.
    // With the third held, the value can rise no further, so the exact comparison below is stable.
    if (info.at("percent").to_number<double>() >= 2 / 6.0 * 94 + 2) break;
    std::this_thread::sleep_for(10ms);
  }
  // The expected percent is computed by the same expression and encoded by the same function, so
  // the digits of the repeating fraction agree. The name is that of the first request, not
  // "other".
  EXPECT_EQ(json::Encode(info),
            fmt::format(R"({{"job_id":"{}","state":"running","percent":{},"name":"流浪地球 第1集.mp4"}})", id,
                        json::Encode(2 / 6.0 * 94 + 2)));
  ExpectError(Do("GET", FileURL(id)), 400, 4000, "文件尚未下载完成");

  hls_.Release("/d/seg2.ts");
  json::value last;
  // A running job stays at or below 98; 100 appears only together with the state ok.
  for (double p : WaitDone(id, last)) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 98);
  }
  EXPECT_EQ(json::Encode(last),
            fmt::format(R"({{"job_id":"{}","state":"ok","percent":100,"name":"流浪地球 第1集.mp4"}})", id));

  auto file = Do("GET", FileURL(id));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->Header("Content-Type"), "video/mp4");
  // Non-ASCII characters cannot go into a plain quoted filename, so the name travels
  // percent-encoded in the filename* form.
  EXPECT_EQ(file->Header("Content-Disposition"),
            "attachment; filename*=UTF-8''" + net::QueryEscape("流浪地球 第1集.mp4"));
  // On disk the file is named after the job id; the display name is used only in answers and
  // headers.
  std::ifstream disk(dir_.Path() / "vod-download" / (id + ".mp4"), std::ios::binary);
  std::stringstream ss;
  ss << disk.rdbuf();
  EXPECT_EQ(file->body, ss.str());
  // An MP4 file opens with a box whose first four bytes are its size and whose next four are its
  // type, here ftyp.
  EXPECT_EQ(file->body.substr(4, 4), "ftyp");

  // Both ends of a byte range are included, so 0-99 asks for 100 bytes.
  auto part = Do("GET", FileURL(id), {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, file->body.substr(0, 100));

  // An ASCII name travels as a plain quoted filename.
  std::string ascii = StartJob(hls_.PublishMedia("/e/", media), "movie");
  WaitDone(ascii, last);
  EXPECT_EQ(Do("GET", FileURL(ascii))->Header("Content-Disposition"), R"(attachment; filename="movie.mp4")");

  // Only the file disappears while the job is still known, hence a 422 that asks for a new
  // download instead of the unknown-job answer.
  std::filesystem::remove(dir_.Path() / "vod-download" / (id + ".mp4"));
  ExpectError(Do("GET", FileURL(id)), 422, 4220, "成品文件已被清理，请重新下载");
}

// vod.concurrency changed in the settings bounds the segments in flight of the downloads
// started after it.
TEST_F(VodRoutes, DownloadConcurrencyFollowsTheSettings) {
  Start();
  const auto& media = fakes::GenerateMedia({});
  const int n = static_cast<int>(media.segments.size());
  // The rounds go up, 2 and then 4, so a peak left over from the first can neither end the wait of
  // the second early nor meet its final check.
  for (int concurrency : {2, 4}) {
    SCOPED_TRACE(concurrency);
    auto r = SaveVod([concurrency](json::object& v) { v["concurrency"] = concurrency; });
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    EXPECT_EQ(Keys(Data(r).at("applied")), "vod.concurrency;");
    const std::string dir = fmt::format("/c{}/", concurrency);
    std::string url = hls_.PublishMedia(dir, media);
    // Every segment waits at the origin: the download asks for exactly its window.
    for (int i = 0; i < n; ++i) hls_.Hold(fmt::format("{}seg{}.ts", dir, i));
    std::string id = StartJob(url, "片");
    // The origin records a request before its handler counts it in flight: both are awaited
    // before anything is released.
    for (int i = 0; i < 2000 && (hls_.Hits(fmt::format("{}seg{}.ts", dir, concurrency - 1)) == 0 ||
                                 hls_.MaxInFlight() < concurrency);
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // With a window of 2, seg1 is asked for once and everything from seg2 on not at all, since no
    // held segment can finish and make room.
    EXPECT_EQ(hls_.Hits(fmt::format("{}seg{}.ts", dir, concurrency - 1)), 1);
    for (int i = concurrency; i < n; ++i) EXPECT_EQ(hls_.Hits(fmt::format("{}seg{}.ts", dir, i)), 0) << i;
    // Releases all the segments, including those not yet requested, or the download would stop
    // again at the next one.
    for (int i = 0; i < n; ++i) hls_.Release(fmt::format("{}seg{}.ts", dir, i));
    json::value last;
    WaitDone(id, last);
    EXPECT_EQ(last.at("state"), "ok") << json::Encode(last);
    // Checked again after the whole download, so the window was not exceeded while the remaining
    // segments were fetched either.
    EXPECT_EQ(hls_.MaxInFlight(), concurrency);
  }
}

TEST_F(VodRoutes, JobIdChecks) {
  Start();
  for (std::string path : {"/api/v1/vod/download/progress", "/api/v1/vod/download/file"}) {
    ExpectError(Do("GET", path + "?job_id=%20"), 400, 4000, "job_id 参数不能为空");
  }
  // The same unknown id gives 404 on the progress route but 400 on the file route, with one
  // message for both.
  ExpectError(Do("GET", Progress("0123456789abcdef")), 404, 4000, "下载任务不存在或已过期，请重新下载");
  ExpectError(Do("GET", FileURL("0123456789abcdef")), 400, 4000, "下载任务不存在或已过期，请重新下载");
}

TEST_F(VodRoutes, CancelARunningDownload) {
  Start();
  std::string url = hls_.PublishMedia("/k/", fakes::GenerateMedia({}));
  hls_.Hold("/k/seg2.ts");
  std::string id = StartJob(url, "片");
  // Waits until the held segment has been requested; by then the download is under way and its
  // partial file can be checked.
  for (int i = 0; i < 3000 && hls_.Hits("/k/seg2.ts") == 0; ++i) std::this_thread::sleep_for(10ms);
  const auto part = dir_.Path() / "vod-download" / (id + ".mp4.part");
  ASSERT_TRUE(std::filesystem::exists(part));

  auto cancel = [&](std::string_view body) {
    return Do("POST", "/api/v1/vod/download/cancel", {{"Content-Type", "application/json"}}, body);
  };
  auto data = Data(cancel(json::Encode(json::object{{"job_id", id}})));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(std::string(data.at("job_id").as_string()), id);
  EXPECT_EQ(data.at("state"), "canceled");
  EXPECT_EQ(data.at("error"), "下载已取消");
  EXPECT_EQ(data.at("name"), "片.mp4");
  // Checked right after the answer without polling: the partial file must be gone by the time the
  // cancel request returns.
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_EQ(Data(Do("GET", Progress(id))).at("state"), "canceled");
  // "id" names the job as well.
  EXPECT_EQ(Data(cancel(json::Encode(json::object{{"id", id}}))).at("state"), "canceled");
  // Released only after the checks, so the cancellation had to complete while the origin was still
  // holding its answer.
  hls_.Release("/k/seg2.ts");

  // A job that runs to its end, for the case below where cancelling is refused. An already
  // cancelled job, by contrast, accepts another cancel.
  std::string done = StartJob(hls_.PublishMedia("/done/", fakes::GenerateMedia({})), "x");
  json::value last;
  WaitDone(done, last);
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"{}", 400, "job_id 参数不能为空"},
      {R"({"job_id":" "})", 400, "job_id 参数不能为空"},
      {R"({"job_id":5})", 400,
       "请求体不是合法 JSON: json: cannot unmarshal number into Go struct field vodDownloadCancelReq.job_id of type "
       "string"},
      {R"(["x"])", 400, "请求体不是合法 JSON: json: cannot unmarshal array into Go value of type handler.vodDownloadCancelReq"},
      {R"({"job_id":"0123456789abcdef"})", 404, "下载任务不存在或已过期，请重新下载"},
      {json::Encode(json::object{{"job_id", done}}), 400, "下载任务已结束，无法取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectError(cancel(c.body), c.status, 4000, c.message);
  }
}

TEST_F(VodRoutes, TooManyJobsAreRefused) {
  Start();
  // The host never answers: three jobs run (and wait), the next hundred wait in line.
  hls_.Hold("/slow.m3u8");
  // Three running and a hundred waiting make 103. Each address needs its own n, because a repeated
  // address would return the existing job instead of taking a new place.
  for (int i = 0; i < 103; ++i) {
    auto r = Do("POST", "/api/v1/vod/download", {{"Content-Type", "application/json"}},
                json::Encode(json::object{{"url", hls_.URL("/slow.m3u8?n=" + std::to_string(i))}, {"name", "x"}}));
    ASSERT_TRUE(r && r->status == 200) << i << (r ? r->body : "");
  }
  auto refused = Do("POST", "/api/v1/vod/download", {{"Content-Type", "application/json"}},
                    json::Encode(json::object{{"url", hls_.URL("/slow.m3u8?n=more")}, {"name", "x"}}));
  // The 104th job finds no place left and is turned away at once, with its own code 4290.
  ExpectError(refused, 429, 4290, "下载任务过多，请稍后再试");
}

}  // namespace
