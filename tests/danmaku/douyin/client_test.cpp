#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "danmaku/douyin/client.hpp"
#include <boost/url/parse.hpp>

#include "core/codec.hpp"
#include "danmaku/douyin/douyin_fixtures.hpp"
#include "danmaku/douyin/signature_decode.hpp"
#include "live/parser.hpp"
#include "danmaku/douyin/push_url.hpp"
#include "danmaku/douyin/signer.hpp"
#include "fakes/fake_douyin_push.hpp"
#include "fakes/fake_http_origin.hpp"

namespace skyvane::danmaku::douyin {
namespace {

TEST(DouyinClientTest, RejectsBadArguments) {
  struct Case {
    const char* name;
    std::string room, cookie, key;
  };
  std::vector<Case> cases = {
      {"empty room", "", "", ""},
      {"room with a slash", "123/456", "", ""},
      {"cookie with a line break", "123", "a=1\r\nX-Evil: 1", ""},
      {"key with a line break", "123", "", "k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Client::New(c.room, c.cookie, c.key).has_value());
  }
  EXPECT_TRUE(Client::New("abc_123", "ttwid=1", "").has_value());
}

// A web origin answering the enter call with `body` and a push server, both on 127.0.0.1.
struct Fakes {
  explicit Fakes(std::string body)
      : origin([body](const fakes::FakeRequest& req, fakes::FakeConn& c) {
          if (req.target.starts_with("/webcast/room/web/enter/")) {
            c.Respond(200, {{"Content-Type", "application/json"}}, body);
          } else {
            c.Respond(200, {{"Set-Cookie", "ttwid=anon1; Path=/"}}, "<html></html>");
          }
        }) {}
  ClientOptions Options() const {
    ClientOptions o;
    o.web_origin = origin.URL("");
    if (!o.web_origin.empty() && o.web_origin.back() == '/') o.web_origin.pop_back();
    o.push_url = push.URL();
    o.heartbeat_interval = std::chrono::milliseconds(50);
    return o;
  }
  fakes::FakeHttpOrigin origin;
  fakes::FakeDouyinPush push;
};

TEST(DouyinClientTest, SessionHeartbeatsAcksAndDispatches) {
  Fakes f(testsupport::EnterRoomJSON("7001", 2, "标题"));
  auto client = Client::New("live_room", "", "", f.Options());
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  std::mutex mu;
  std::vector<ReceivedMessage> got;
  (*client)->SubscribeMessage([&](const ReceivedMessage& m) {
    std::lock_guard lock(mu);
    got.push_back(m);
  });
  std::optional<Result<void>> result;
  std::thread runner([&] { result = (*client)->Start(); });

  f.push.Send(fakes::MsgFrame(99, {{"WebcastChatMessage", "payload-1"}, {"WebcastLikeMessage", "p2"}}, true, "ext-a"));
  f.push.Send(fakes::MsgFrame(100, {{"WebcastGiftMessage", "p3"}}, false));
  // The ack echoes the frame's log id and the response's internal_ext; heartbeats keep coming.
  ASSERT_TRUE(f.push.WaitFor([](const auto& frames) {
    int hb = 0;
    bool ack = false;
    for (const auto& fr : frames) {
      hb += fr.payload_type() == "hb";
      ack = ack || (fr.payload_type() == "ack" && fr.log_id() == 99 && fr.payload() == "ext-a");
    }
    return hb >= 2 && ack;
  }));
  f.push.CloseClient();
  runner.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value()) << "a server-side close is reported";

  int acks = 0;
  for (const auto& fr : f.push.Received()) acks += fr.payload_type() == "ack";
  EXPECT_EQ(acks, 1) << "only frames that ask are acknowledged";

  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Message.Method, "WebcastChatMessage");
  EXPECT_EQ(got[0].Message.Payload, "payload-1");
  EXPECT_EQ(got[2].Message.Method, "WebcastGiftMessage");
  EXPECT_EQ(got[0].Room.ID, "7001");
  EXPECT_EQ(got[0].Room.Title, "标题");
  EXPECT_EQ(got[0].Room.Avatar, "https://img.example/a.jpg");

  // The push connection names Douyin's numeric room id and carries the local signature.
  auto targets = f.push.Targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("room_id=7001"), std::string::npos) << targets[0];
  EXPECT_NE(targets[0].find("signature="), std::string::npos);
  // The enter call carried the anonymous ttwid the site root set.
  bool saw_ttwid = false;
  for (const auto& r : f.origin.Requests()) {
    if (r.target.starts_with("/webcast/room/web/enter/")) {
      saw_ttwid = r.Header("Cookie").find("ttwid=anon1") != std::string::npos;
      EXPECT_NE(r.target.find("web_rid=live_room"), std::string::npos);
    }
  }
  EXPECT_TRUE(saw_ttwid);
  (*client)->Dispose();
}

// What the push server can check: the signature read back (alphabet, then RC4 with the key
// byte it carries) names the MD5 of the stub made from the address's own parameters; the
// handshake carries the player's headers and only the anonymous part of the cookie.
TEST(DouyinClientTest, PushConnectionIsSignedOverItsOwnParameters) {
  Fakes f(testsupport::EnterRoomJSON("7001", 2));
  auto client = Client::New("live_room", "sessionid=secret; ttwid=mine", "", f.Options());
  ASSERT_TRUE(client.has_value());
  std::thread runner([&] { (void)(*client)->Start(); });
  ASSERT_TRUE(f.push.WaitFor([](const auto& frames) { return !frames.empty(); }));
  (*client)->Close();
  runner.join();

  auto targets = f.push.Targets();
  ASSERT_EQ(targets.size(), 1u);
  auto url = boost::urls::parse_origin_form(targets[0]);
  ASSERT_TRUE(url.has_value()) << targets[0];
  std::map<std::string, std::string> q;
  std::string signature;
  for (auto p : url->params()) q[p.key] = p.value;
  for (auto p : url->encoded_params()) {
    if (p.key == "signature") signature = std::string(p.value);  // '+' is a '+' here
  }
  EXPECT_EQ(q["webcast_sdk_version"], "1.0.15");
  EXPECT_EQ(q["update_version_code"], "1.0.15");
  EXPECT_EQ(q["room_id"], "7001");
  EXPECT_EQ(q["browser_version"], std::string(live::kBrowserUserAgent).substr(8));

  std::string stub_text;
  for (const char* k : {"live_id", "aid", "version_code", "webcast_sdk_version", "room_id", "sub_room_id",
                        "sub_channel_id", "did_rule", "user_unique_id", "device_platform", "device_type", "ac",
                        "identity"}) {
    ASSERT_TRUE(q.contains(k)) << k;
    stub_text += (stub_text.empty() ? "" : ",") + std::string(k) + "=" + q[k];
  }
  auto stub_hex = Md5Hex(stub_text);
  std::string stub_raw;
  for (std::size_t i = 0; i < 32; i += 2) stub_raw += static_cast<char>(std::stoi(stub_hex.substr(i, 2), nullptr, 16));
  auto parts = testsupport::DecodePushSignature(signature);
  ASSERT_TRUE(parts.has_value()) << signature;
  EXPECT_EQ(parts->payload.substr(6, 2), Md5Raw(stub_raw).substr(14, 2)) << signature;
  EXPECT_EQ(parts->payload.substr(3, 3), "\x0e\x45\x3f");

  auto headers = f.push.HandshakeHeaders();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0]["origin"], "https://live.douyin.com");
  EXPECT_EQ(headers[0]["referer"], "https://live.douyin.com/");
  EXPECT_EQ(headers[0]["user-agent"], live::kBrowserUserAgent);
  EXPECT_EQ(headers[0]["cookie"], "ttwid=mine") << "no login cookie on the chat connection";
  (*client)->Dispose();
}

TEST(DouyinClientTest, CloseEndsStartWithoutError) {
  Fakes f(testsupport::EnterRoomJSON("7001", 2));
  auto client = Client::New("7001", "sessionid=1", "", f.Options());
  ASSERT_TRUE(client.has_value());
  std::optional<Result<void>> result;
  std::thread runner([&] { result = (*client)->Start(); });
  ASSERT_TRUE(f.push.WaitFor([](const auto& frames) { return !frames.empty(); }));
  (*client)->Close();
  runner.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error().Text();
  // Start after Close returns at once.
  EXPECT_TRUE((*client)->Start().has_value());
}

TEST(DouyinClientTest, NoRoomIdMeansStartFails) {
  Fakes f(testsupport::EnterNotFoundJSON());
  auto client = Client::New("nobody", "", "", f.Options());
  ASSERT_TRUE(client.has_value());
  auto r = (*client)->Start();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("not_found"), std::string::npos) << r.error().Text();
  EXPECT_TRUE(f.push.Targets().empty());
}

TEST(DouyinSignerTest, TikHubSignerSendsBearerKeyAndReadsSignature) {
  fakes::FakeHttpOrigin tikhub([](const fakes::FakeRequest& req, fakes::FakeConn& c) {
    if (req.Header("Authorization") != "Bearer secret-key") return (void)c.Respond(401, {}, "{}");
    c.Respond(200, {{"Content-Type", "application/json"}}, R"({"code":200,"data":{"signature":"sig-xyz"}})");
  });
  ClientOptions o;
  o.tikhub_origin = tikhub.URL("");
  net::HttpClient http;
  SignInput in{.room_id = "7001", .user_unique_id = "123", .user_agent = "UA"};
  auto ok = TikHubSigner("secret-key", o, &http).Sign(Context::Background(), in);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, "sig-xyz");
  auto bad = TikHubSigner("wrong", o, &http).Sign(Context::Background(), in);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text().find("wrong"), std::string::npos) << "the key never shows in errors";
  // Without a key the signature is made here, from the same stub.
  auto local = LocalSigner().Sign(Context::Background(), in);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->size(), 16u);
  EXPECT_TRUE(testsupport::DecodePushSignature(*local).has_value()) << *local;
  EXPECT_EQ(PushStub(in).size(), 32u);
}

// An outside signer's answer goes into the push address: only the signature alphabet passes.
TEST(DouyinSignerTest, TikHubSignatureOutsideTheAlphabetIsRefused) {
  std::string answer;
  fakes::FakeHttpOrigin tikhub([&answer](const fakes::FakeRequest&, fakes::FakeConn& c) {
    c.Respond(200, {{"Content-Type", "application/json"}}, answer);
  });
  ClientOptions o;
  o.tikhub_origin = tikhub.URL("");
  net::HttpClient http;
  SignInput in{.room_id = "7001", .user_unique_id = "123", .user_agent = "UA"};
  struct Case {
    std::string sig;
    bool ok;
  } cases[] = {
      {"Ab0+/=_-", true},
      {std::string(256, 'a'), true},
      {"abc%zz", false},
      {"a%2Bb", false},
      {"a b", false},
      {"a&x=1", false},
      {"签名", false},
      {std::string(257, 'a'), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sig.substr(0, 20));
    answer = R"({"code":200,"data":{"signature":")" + tc.sig + R"("}})";
    auto r = TikHubSigner("k", o, &http).Sign(Context::Background(), in);
    EXPECT_EQ(r.has_value(), tc.ok);
    if (r) EXPECT_EQ(*r, tc.sig);
  }
}

TEST(DouyinPushURLTest, SignatureIsAppendedWithoutThrowing) {
  struct Case {
    std::string sig, want_query_value;  // the signature as it reads in the address
  } cases[] = {
      {"Ab+/=", "Ab+/="},       // '+' kept as it is, not %2B
      {"a%2Bb", "a%2Bb"},       // already valid encoded text
      {"abc%zz", "abc%25zz"},   // an invalid escape is escaped rather than thrown on
      {"50%", "50%25"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sig);
    std::string url;
    ASSERT_NO_THROW(url = BuildPushURL("wss://push.example/webcast/im/push/v2/", "7001", "123", "UA", tc.sig));
    EXPECT_TRUE(url.ends_with("&signature=" + tc.want_query_value)) << url;
    EXPECT_TRUE(boost::urls::parse_uri(url).has_value()) << url;
  }
}

}  // namespace
}  // namespace skyvane::danmaku::douyin
