// The notification routes and settings on the real server: channels set through the
// configuration routes take effect at once, a test message answers the channel's result,
// and no secret shows up in an answer, the history, the process log or the call log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "fakes/fake_http_origin.hpp"
#include "model/api_call_log.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace bj = boost::json;
using testsupport::ClosedPort;
using testsupport::Headers;
using testsupport::HttpResponse;
using testsupport::kJSON;

class NotifyRoutes : public testsupport::AppServerTest {
 protected:
  void SetUp() override {
    logs_.emplace();
    StartApp();
  }
  void TearDown() override {
    server_.reset();
    logs_.reset();
  }
  bj::value Data(const std::optional<HttpResponse>& r) {
    if (!r) {
      ADD_FAILURE() << "no response";
      return nullptr;
    }
    auto v = r->Json();
    if (r->status != 200 || !v.is_object() || !v.as_object().contains("data")) {
      ADD_FAILURE() << r->status << " " << r->body;
      return nullptr;
    }
    return v.at("data");
  }
  std::optional<testsupport::LogCapture> logs_;
};

TEST_F(NotifyRoutes, SecretsStayOutOfAnswersLogsAndHistory) {
  fakes::FakeHttpOrigin origin([](const fakes::FakeRequest&, fakes::FakeConn& c) { c.Respond(200, {}, "{}"); });
  const ClosedPort closed;
  const std::vector<std::string> secrets{"qsecret-123", "hdr-secret-456", "tg-secret-789",
                                         "abcdefghijklmnopqrstuvwxyz0123"};
  bj::array channels{
      bj::object{{"name", "hook"},
                 {"type", "webhook"},
                 {"url", origin.URL("/hook/abcdefghijklmnopqrstuvwxyz0123?key=qsecret-123")},
                 {"headers", {{"X-Token", "hdr-secret-456"}}}},
      // Nothing listens there: the transport error quotes the address.
      bj::object{{"name", "down"},
                 {"type", "webhook"},
                 {"url", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/hook?key=qsecret-123"}},
      bj::object{{"name", "tg"},
                 {"type", "telegram"},
                 {"api_base", origin.URL("")},
                 {"token", "tg-secret-789"},
                 {"chat_id", "1"}},
  };
  auto cfg = Data(Do("GET", "/api/v1/config"));
  ASSERT_TRUE(cfg.is_object());
  bj::object conf = cfg.at("config").as_object();
  EXPECT_EQ(conf.at("notify").at("fold_seconds"), 300);
  conf["notify"] = bj::object{{"fold_seconds", 60}, {"channels", channels}};
  auto updated = Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(conf)));
  ASSERT_TRUE(updated.is_object());
  EXPECT_NE(json::Encode(updated.at("applied")).find("notify"), std::string::npos) << json::Encode(updated);

  // Applied without a restart: the test message goes out through the new channel.
  auto sent = Data(Do("POST", "/api/v1/notify/test", kJSON, R"({"channel":"hook"})"));
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent.at("ok"), true) << json::Encode(sent);
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].Header("X-Token"), "hdr-secret-456");
  auto down = Do("POST", "/api/v1/notify/test", kJSON, R"({"channel":"down"})");
  ASSERT_TRUE(down);
  auto down_data = Data(down);
  ASSERT_TRUE(down_data.is_object());
  EXPECT_EQ(down_data.at("ok"), false);
  EXPECT_EQ(down_data.at("attempts"), 3);
  auto tg = Data(Do("POST", "/api/v1/notify/test", kJSON, R"({"channel":"tg"})"));
  EXPECT_EQ(tg.at("ok"), true) << json::Encode(tg);
  auto unknown = Do("POST", "/api/v1/notify/test", kJSON, R"({"channel":"nope"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400) << unknown->body;

  // The settings screen saves what it was shown (secrets masked): the stored ones stay.
  auto shown = Do("GET", "/api/v1/config");
  ASSERT_TRUE(shown);
  bj::object again = Data(shown).at("config").as_object();
  ASSERT_TRUE(Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(again))).is_object());
  // A form that leaves the section out keeps it too.
  again.erase("notify");
  ASSERT_TRUE(Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(again))).is_object());
  // Pointed elsewhere with the token still masked: refused, the stored token stays where it was.
  bj::object moved = Data(shown).at("config").as_object();
  moved["notify"].as_object()["channels"].as_array()[2].as_object()["api_base"] = "http://127.0.0.2:9";
  auto refused = Do("POST", "/api/v1/config/update", kJSON, json::Encode(moved));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  EXPECT_NE(refused->body.find("请重新输入"), std::string::npos) << refused->body;
  auto still = Data(Do("POST", "/api/v1/notify/test", kJSON, R"({"channel":"hook"})"));
  EXPECT_EQ(still.at("ok"), true);
  EXPECT_EQ(origin.Requests().back().target, "/hook/abcdefghijklmnopqrstuvwxyz0123?key=qsecret-123");

  const std::string overlay_path = (dir_.Path() / "config.local.yaml").string();
  struct stat st{};
  ASSERT_EQ(::stat(overlay_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(overlay_path);
  std::stringstream overlay;
  overlay << in.rdbuf();
  for (const auto& s : secrets) EXPECT_NE(overlay.str().find(s), std::string::npos) << s << " not saved";

  auto history = Do("GET", "/api/v1/notify/history");
  ASSERT_TRUE(history);
  // Every send but the one to an unknown channel.
  EXPECT_EQ(Data(history).at("total"), 4);

  std::string calls;
  for (const auto& row : testsupport::LogRows(App()).Logs) calls += row.URI + " " + row.Path + "\n";
  const std::string log_text = logs_->Text();
  EXPECT_NE(log_text.find("down"), std::string::npos) << "the failure is logged: " << log_text;
  for (const auto& s : secrets) {
    EXPECT_EQ(shown->body.find(s), std::string::npos) << s << " in " << shown->body;
    EXPECT_EQ(down->body.find(s), std::string::npos) << s << " in " << down->body;
    EXPECT_EQ(history->body.find(s), std::string::npos) << s << " in " << history->body;
    EXPECT_EQ(log_text.find(s), std::string::npos) << s << " in the log: " << log_text;
    EXPECT_EQ(calls.find(s), std::string::npos) << s << " in the call log";
  }
}

TEST_F(NotifyRoutes, RefusesABadChannelList) {
  auto cfg = Data(Do("GET", "/api/v1/config"));
  ASSERT_TRUE(cfg.is_object());
  bj::object conf = cfg.at("config").as_object();
  conf["notify"] = bj::object{{"channels", bj::array{bj::object{{"name", "x"}, {"type", "webhook"}}}}};
  auto r = Do("POST", "/api/v1/config/update", kJSON, json::Encode(conf));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_NE(r->body.find("缺少 url"), std::string::npos) << r->body;
  conf["notify"] = bj::object{{"channels", "not a list"}};
  r = Do("POST", "/api/v1/config/update", kJSON, json::Encode(conf));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
}

}  // namespace
}  // namespace skyvane
