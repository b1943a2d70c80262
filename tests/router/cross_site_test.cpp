// Changing requests that another site's page makes in the user's browser are refused before
// any handler runs, and bodies not declared as JSON are refused by every route that reads
// JSON; the interface's own requests, curl and scripts pass. The program's routes and
// filters (router::New) are served for real.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "router/router.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::Headers;
using testsupport::HttpResponse;

class CrossSite : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config cfg = testsupport::TestConfig(dir_.Path());
    // The interface is then served from http://127.0.0.1:8099; nothing listens there, the
    // test serves the same routes on a free port.
    cfg.Port = "8099";
    ::setenv("SKYVANE_TRUSTED_ORIGINS", "http://ui.test:5173", 1);
    auto app = router::New(cfg);
    ::unsetenv("SKYVANE_TRUSTED_ORIGINS");
    ASSERT_TRUE(app) << app.error().Text();
    app_ = std::move(*app);
    server_ = testsupport::TestServer::Bare(app_->engine);
    server_->Start();
  }
  void TearDown() override {
    server_.reset();
    app_.reset();
  }

  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& h = {},
                                 std::string_view body = {}) {
    return testsupport::Fetch(server_->Port(), method, target, h, body);
  }
  static void ExpectEnvelope(const std::optional<HttpResponse>& r, int status, int code) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << r->body;
    auto v = r->Json();
    ASSERT_TRUE(v.is_object()) << r->body;
    EXPECT_EQ(v.at("code").as_int64(), code) << r->body;
    if (status == 403) EXPECT_EQ(v.at("message").as_string(), "拒绝跨站请求");
    if (status == 415) EXPECT_NE(v.at("message").as_string().find("application/json"), std::string::npos);
  }
  json::object Config() {
    auto r = Do("GET", "/api/v1/config");
    if (!r || r->status != 200) return {};
    return r->Json().at("data").at("config").as_object();
  }
  // What the settings form sends: the whole configuration, here with the proxy and the
  // danmaku root changed.
  std::string Changed() {
    json::object cfg = Config();
    cfg["proxy"] = "http://127.0.0.1:3128";
    cfg["watch"].as_object()["danmaku_dir"] = Elsewhere().string();
    return json::Encode(cfg);
  }
  std::string Proxy() { return std::string(Config()["proxy"].as_string()); }
  std::string DanmakuDir() { return std::string(Config()["watch"].as_object()["danmaku_dir"].as_string()); }
  fs::path Elsewhere() const { return dir_.Path() / "elsewhere"; }
  fs::path Overlay() const { return dir_.Path() / "config.local.yaml"; }

  testsupport::TempDir dir_;
  std::unique_ptr<router::App> app_;
  std::unique_ptr<testsupport::TestServer> server_;
};

TEST_F(CrossSite, WritesFromOtherSitesAndUndeclaredBodiesChangeNothing) {
  struct Case {
    std::string what;
    Headers headers;
    int status, code;
  } cases[] = {
      {"another site's form-like post", {{"Origin", "http://evil.test"}, {"Content-Type", "text/plain"}}, 403, 4030},
      {"another site, declared JSON", {{"Origin", "http://evil.test"}, {"Content-Type", "application/json"}}, 403, 4030},
      {"sandboxed page", {{"Origin", "null"}, {"Content-Type", "text/plain;charset=UTF-8"}}, 403, 4030},
      {"look-alike origin", {{"Origin", "http://127.0.0.1:8099.evil.test"}, {"Content-Type", "application/json"}}, 403,
       4030},
      {"other port", {{"Origin", "http://127.0.0.1:8098"}, {"Content-Type", "application/json"}}, 403, 4030},
      {"no Origin, cross-site by fetch metadata",
       {{"Sec-Fetch-Site", "cross-site"}, {"Content-Type", "application/json"}}, 403, 4030},
      {"no Origin, text/plain", {{"Content-Type", "text/plain"}}, 415, 4150},
      {"no Origin, form", {{"Content-Type", "application/x-www-form-urlencoded"}}, 415, 4150},
      {"no Origin, no type", {}, 415, 4150},
  };
  const std::string danmaku_dir = DanmakuDir();
  const std::string body = Changed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectEnvelope(Do("POST", "/api/v1/config/update", c.headers, body), c.status, c.code);
  }
  EXPECT_EQ(Proxy(), "");
  EXPECT_EQ(DanmakuDir(), danmaku_dir);
  EXPECT_FALSE(fs::exists(Overlay()));

  // Cleanup from another site deletes nothing.
  const fs::path old = dir_.Path() / "records" / "old.flv";
  std::ofstream(old) << "x";
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  ExpectEnvelope(Do("POST", "/api/v1/storage/cleanup", {{"Origin", "http://evil.test"}, {"Content-Type", "text/plain"}},
                    R"({"days":1})"),
                 403, 4030);
  ExpectEnvelope(Do("POST", "/api/v1/storage/cleanup", {{"Content-Type", "text/plain"}}, R"({"days":1})"), 415, 4150);
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(CrossSite, TheInterfaceCurlAndScriptsPass) {
  struct Case {
    std::string what;
    Headers headers;
  } cases[] = {
      {"the interface",
       {{"Origin", "http://127.0.0.1:8099"}, {"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}}},
      {"the interface by name", {{"Origin", "http://localhost:8099"}, {"Content-Type", "application/json; charset=utf-8"}}},
      {"a listed origin", {{"Origin", "http://ui.test:5173"}, {"Content-Type", "application/json"}}},
      {"curl", {{"Content-Type", "application/json"}}},
      {"typed in the address bar", {{"Sec-Fetch-Site", "none"}, {"Content-Type", "Application/JSON"}}},
  };
  const std::string body = Changed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Overlay());
    auto r = Do("POST", "/api/v1/config/update", c.headers, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Proxy(), "http://127.0.0.1:3128");
    EXPECT_EQ(DanmakuDir(), Elsewhere().string());
    EXPECT_TRUE(fs::exists(Overlay()));
  }
  // Bodiless posts carry their parameters in the query and need no type.
  for (const auto& h : {Headers{}, Headers{{"Origin", "http://127.0.0.1:8099"}}}) {
    auto r = Do("POST", "/api/v1/record/stop?id=nope", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(r->Json().at("message").as_string(), "录制任务不存在");
  }
  // Reading is not refused: the browser keeps another site from seeing the answer.
  auto read = Do("GET", "/api/v1/config", {{"Origin", "http://evil.test"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
}

TEST_F(CrossSite, EveryRouteThatReadsJSONRefusesOtherBodies) {
  const std::pair<std::string, std::string> routes[] = {
      {"POST", "/api/v1/config/update"},   {"POST", "/api/v1/storage/cleanup"}, {"POST", "/api/v1/record/start"},
      {"POST", "/api/v1/record/stop"},     {"POST", "/api/v1/convert/flv2mp4"}, {"POST", "/api/v1/burn/start"},
      {"POST", "/api/v1/watch/add"},       {"POST", "/api/v1/watch/update"},    {"POST", "/api/v1/watch/remove"},
      {"POST", "/api/v1/watch/check"},     {"POST", "/api/v1/parse"},           {"POST", "/api/v1/parse/id"},
      {"POST", "/api/v1/vod/download"},    {"PUT", "/api/v1/logs/1"},
  };
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(method + " " + target);
    ExpectEnvelope(Do(method, target, {{"Content-Type", "text/plain"}}, R"({"id":"x"})"), 415, 4150);
  }
}

// With a token the API listens on every interface and the interface may be opened from any
// address of the machine: an origin outside the list passes when it carries the token.
TEST(CrossSiteWithToken, TheTokenDecidesNotTheOrigin) {
  testsupport::TempDir dir;
  config::Config cfg = testsupport::TestConfig(dir.Path());
  cfg.APIToken = "s3cret";
  auto app = router::New(cfg);
  ASSERT_TRUE(app) << app.error().Text();
  auto server = testsupport::TestServer::Bare((*app)->engine);
  server->Start();
  const std::string body = R"({"id":"missing"})";
  for (bool with_token : {true, false}) {
    Headers h{{"Origin", "http://192.168.1.20:8099"}, {"Content-Type", "application/json"}};
    if (with_token) h.emplace_back("Authorization", "Bearer s3cret");
    auto r = testsupport::Fetch(server->Port(), "POST", "/api/v1/watch/remove", h, body);
    ASSERT_TRUE(r);
    if (with_token) {
      // The route itself answers (the task does not exist): neither refusal.
      EXPECT_NE(r->status, 403) << r->body;
      EXPECT_NE(r->status, 401) << r->body;
    } else {
      EXPECT_EQ(r->status, 401) << r->body;
    }
  }
  server.reset();
}

}  // namespace
}  // namespace skyvane
