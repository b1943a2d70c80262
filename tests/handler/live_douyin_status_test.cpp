// The Douyin status route through the real server, with the Douyin web API replaced by a
// local fake (the router reads its origin from SKYVANE_DOUYIN_WEB_ORIGIN).
#include <cstdlib>

#include <gtest/gtest.h>

#include "danmaku/douyin/douyin_fixtures.hpp"
#include "fakes/fake_douyin_links.hpp"
#include "fakes/fake_http_origin.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

// Checks the status route through the whole application while its upstream calls go to fakes on
// the local machine. Each fixture creates the fake web API, publishes its address in the
// environment, starts the app and then clears the variables again. Tests judge both sides: the
// record returned to the client, and the requests the fake received, including their cookie. A
// second fixture adds a fake for Douyin links, so share texts and page links can be resolved
// before the status is asked for.
class DouyinStatusRoute : public AppServerTest {
 protected:
  void SetUp() override {
    // Only a request carrying web_rid=7001 gets a live room; anything else is answered as not
    // found. An "online" result therefore proves that the right room id was sent.
    origin_ = std::make_unique<fakes::FakeHttpOrigin>([](const fakes::FakeRequest& req, fakes::FakeConn& c) {
      std::string body = req.target.find("web_rid=7001") != std::string::npos ? EnterRoomJSON("7001", 2)
                                                                               : EnterNotFoundJSON();
      c.Respond(200, {{"Content-Type", "application/json"}}, body);
    });
    ::setenv("SKYVANE_DOUYIN_WEB_ORIGIN", origin_->URL("").c_str(), 1);
    // The app must start while the variable is set, since that is when the address is picked up.
    // Clearing it afterwards keeps later tests in the same process from being pointed at this
    // fake.
    StartApp();
    ::unsetenv("SKYVANE_DOUYIN_WEB_ORIGIN");
  }

  std::unique_ptr<fakes::FakeHttpOrigin> origin_;
};

TEST_F(DouyinStatusRoute, AnswersTheStatusRecord) {
  auto r = Do("GET", "/api/v1/live/douyin/status?room=https%3A%2F%2Flive.douyin.com%2F7001%3Fx%3D1",
              {{"X-Live-Cookie", " ttwid=abc "}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto d = r->Json().as_object().at("data").as_object();
  EXPECT_EQ(d.at("code").as_string(), "online");
  EXPECT_EQ(d.at("live").as_bool(), true);
  EXPECT_EQ(d.at("room_id").as_string(), "7001");
  EXPECT_EQ(d.at("anchor_name").as_string(), "主播甲");
  EXPECT_EQ(d.at("room").as_string(), "7001");
  // The request cookie reached the web API.
  auto reqs = origin_->Requests();
  // Has to be fatal, because calling back() on an empty list is undefined behaviour.
  ASSERT_FALSE(reqs.empty());
  auto cookie = reqs.back().Header("Cookie");  // the page nonce rides along after it
  // Cuts the header at the nonce: "ttwid=abc; __ac_nonce=..." becomes "ttwid=abc". If no nonce is
  // present, find returns npos and the whole header is compared.
  EXPECT_EQ(cookie.substr(0, cookie.find("; __ac_nonce=")), "ttwid=abc") << cookie;
}

TEST_F(DouyinStatusRoute, UnknownRoomIsNotFoundWithNullLive) {
  // An unknown room is a valid answer, so the status is 200 and the record itself says not_found.
  // The cookie comes from the query here.
  auto r = Do("GET", "/api/v1/live/douyin/status?room=nobody&cookie=ttwid%3D1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto d = r->Json().as_object().at("data").as_object();
  EXPECT_EQ(d.at("code").as_string(), "not_found");
  // Null keeps "no such room" apart from false, which would mean a known room that is off air.
  EXPECT_TRUE(d.at("live").is_null());
  EXPECT_EQ(d.at("room").as_string(), "nobody");
}

TEST_F(DouyinStatusRoute, MissingRoomIsBadRequest) {
  auto r = Do("GET", "/api/v1/live/douyin/status?room=%20");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto o = r->Json().as_object();
  EXPECT_EQ(o.at("code").as_int64(), 4000);
  EXPECT_EQ(o.at("message").as_string(), "room 不能为空，请传直播间标识或 live.douyin.com 链接");
  // A blank room is refused before the web API is contacted.
  EXPECT_TRUE(origin_->Requests().empty());
}

TEST_F(DouyinStatusRoute, TheDefaultCookieFollowsTheRuntimeConfiguration) {
  auto cfg = Do("GET", "/api/v1/config");
  ASSERT_TRUE(cfg);
  // The update is sent as the complete current configuration with a single value changed, so the
  // other settings are posted back as they were read.
  auto form = cfg->Json().at("data").at("config").as_object();
  form["douyin"].as_object()["cookie"] = "ttwid=from-settings";
  auto up = Do("POST", "/api/v1/config/update", {{"Content-Type", "application/json"}}, json::Encode(form));
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;

  // Sends no cookie of its own, so the one just saved must be used, without restarting the app.
  auto r = Do("GET", "/api/v1/live/douyin/status?room=7001");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto reqs = origin_->Requests();
  ASSERT_FALSE(reqs.empty());
  auto cookie = reqs.back().Header("Cookie");  // the page nonce rides along after it
  EXPECT_EQ(cookie.substr(0, cookie.find("; __ac_nonce=")), "ttwid=from-settings") << cookie;
}

// Share texts and reflow links reach the status check through the program's one reader of
// Douyin links, pointed at a local fake like every Douyin link host in such a run.
class DouyinStatusRouteLinks : public AppServerTest {
 protected:
  // Both addresses must be in the environment before the app starts, one for the web API and one
  // for the link hosts, and both are removed afterwards.
  void SetUp() override {
    origin_ = std::make_unique<fakes::FakeHttpOrigin>([](const fakes::FakeRequest& req, fakes::FakeConn& c) {
      // The live answer is tied to the id behind the fake links, so "online" can only appear if
      // the link was resolved to that id first.
      const std::string want = fmt::format("web_rid={}", fakes::FakeDouyinLinks::kWebRid);
      std::string body = req.target.find(want) != std::string::npos ? EnterRoomJSON("7001", 2) : EnterNotFoundJSON();
      c.Respond(200, {{"Content-Type", "application/json"}}, body);
    });
    ::setenv("SKYVANE_DOUYIN_WEB_ORIGIN", origin_->URL("").c_str(), 1);
    ::setenv("SKYVANE_TEST_SHORTVIDEO_ORIGINS", links_.OriginsEnv().c_str(), 1);
    StartApp();
    ::unsetenv("SKYVANE_DOUYIN_WEB_ORIGIN");
    ::unsetenv("SKYVANE_TEST_SHORTVIDEO_ORIGINS");
  }

  // Constructed together with the fixture, so its addresses are ready when SetUp exports them.
  fakes::FakeDouyinLinks links_;
  std::unique_ptr<fakes::FakeHttpOrigin> origin_;
};

TEST_F(DouyinStatusRouteLinks, ShareTextsAndReflowLinksNameTheRoom) {
  for (const std::string room : {std::string(fakes::FakeDouyinLinks::kShareText), links_.ReflowURL() + "?u_code=1"}) {
    // The room text must be escaped as a whole; the reflow link has its own question mark and
    // parameter, which belong to the value and not to this request.
    auto r = Do("GET", "/api/v1/live/douyin/status?cookie=ttwid%3D1&room=" + QueryEscape(room));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << room << ": " << r->body;
    auto d = r->Json().as_object().at("data").as_object();
    EXPECT_EQ(d.at("code").as_string(), "online") << room;
    // The record names the resolved room id, not the text or link that was passed in.
    EXPECT_EQ(d.at("room").as_string(), fakes::FakeDouyinLinks::kWebRid) << room;
  }
}

TEST_F(DouyinStatusRouteLinks, AUserPageIsRefused) {
  auto r = Do("GET", "/api/v1/live/douyin/status?room=" + QueryEscape("https://v.douyin.com/userCode/"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_EQ(r->Json().as_object().at("message").as_string(), "这是用户主页链接，不是直播间");
  // The link is recognised as a user page before any status lookup, so the web API sees no
  // request.
  EXPECT_TRUE(origin_->Requests().empty());
}

}  // namespace
