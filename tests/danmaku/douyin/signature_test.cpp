#include <gtest/gtest.h>

#include "core/codec.hpp"
#include "core/strings.hpp"
#include "danmaku/douyin/a_bogus.hpp"
#include "danmaku/douyin/douyin_fixtures.hpp"
#include "danmaku/douyin/push_signature.hpp"
#include "danmaku/douyin/room_api.hpp"
#include "danmaku/douyin/signature_decode.hpp"
#include "danmaku/douyin/signer.hpp"
#include "danmaku/douyin/webcast_crypto.hpp"
#include "fakes/fake_http_origin.hpp"

namespace skyvane::danmaku::douyin {
namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST(WebcastCryptoTest, KnownAnswers) {
  EXPECT_EQ(Hex(Rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
  EXPECT_EQ(Hex(Rc4("Wiki", "pedia")), "1021bf0420");
  EXPECT_EQ(Hex(Sm3("")), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b");
  EXPECT_EQ(Hex(Sm3("abc")), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  EXPECT_EQ(Hex(Md5Raw("")), "d41d8cd98f00b204e9800998ecf8427e");

  // With the standard alphabet the encoding is plain Base64.
  constexpr std::string_view std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  struct Case {
    std::string in;
    bool pad;
    std::string out;
  };
  std::vector<Case> cases = {{"", true, ""},          {"f", true, "Zg=="},       {"fo", true, "Zm8="},
                             {"foo", true, "Zm9v"},   {"foobar", true, "Zm9vYmFy"}, {"f", false, "Zg"},
                             {"\xff\xfe\xfd", false, "//79"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeWithAlphabet(c.in, std64, c.pad), c.out);
  }
}

TEST(DouyinPushSignatureTest, PublishedVectors) {
  struct Case {
    const char* stub;
    std::uint32_t counter;
    std::uint8_t header, random, key;
    const char* want;
  };
  const Case cases[] = {
      {"704f436b2558b0d7a1c7e758527dd8f1", 1, 0x50, 63, 63, "6pt0VC0aRZDP7n07"},
      {"704f436b2558b0d7a1c7e758527dd8f1", 0, 0x40, 0, 6, "fD+evFuzasjOC8Uu"},
      {"704f436b2558b0d7a1c7e758527dd8f1", 2, 0x40, 1, 2, "fDQoDfAuzOAxIUMc"},
      {"00000000000000000000000000000000", 63, 0x50, 0, 254, "6MV8hJc1lIl2/GBc"},
      // Only the low six bits of the counter are sent.
      {"704f436b2558b0d7a1c7e758527dd8f1", 65, 0x50, 63, 63, "6pt0VC0aRZDP7n07"},
      // Upper-case hex is the same stub.
      {"704F436B2558B0D7A1C7E758527DD8F1", 0, 0x40, 0, 6, "fD+evFuzasjOC8Uu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PushSignature(c.stub, {.counter = c.counter, .header = c.header, .random = c.random, .key = c.key}),
              c.want);
  }
  for (std::string_view bad : {"", "704f436b2558b0d7a1c7e758527dd8f", "704f436b2558b0d7a1c7e758527dd8fg"}) {
    EXPECT_EQ(PushSignature(bad, {}), "") << bad;
  }
}

TEST(DouyinPushSignatureTest, StubOverTheCurrentParameterSet) {
  SignInput in{.room_id = "723910165684", .user_unique_id = "7600000000000000001"};
  EXPECT_EQ(PushStub(in), "8ead2ee9e944690e33da5c59d92aabe5") << PushStubText(in);
}

// The local signer draws header, R and K itself: what it sends must still read back as a
// well-formed payload for its stub, with the counter rising per signature.
TEST(DouyinPushSignatureTest, LocalSignerPayloadsReadBack) {
  SignInput in{.room_id = "7001", .user_unique_id = "7600000000000000001"};
  std::string raw_stub;
  auto hex = PushStub(in);
  for (std::size_t i = 0; i < hex.size(); i += 2) raw_stub += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  auto want = Md5Raw(raw_stub);

  LocalSigner signer;
  for (std::uint8_t counter = 0; counter < 3; ++counter) {
    auto sig = signer.Sign(Context::Background(), in);
    ASSERT_TRUE(sig.has_value());
    ASSERT_EQ(sig->size(), 16u) << *sig;
    auto parts = testsupport::DecodePushSignature(*sig);
    ASSERT_TRUE(parts.has_value()) << *sig;
    EXPECT_TRUE(parts->header == 0x40 || parts->header == 0x50);
    EXPECT_LE(parts->key, 254);
    const auto& p = parts->payload;
    EXPECT_EQ(static_cast<std::uint8_t>(p[0]), counter);
    EXPECT_EQ(p.substr(1, 5), std::string("\x00\x01\x0e\x45\x3f", 5));
    EXPECT_EQ(p.substr(6, 2), want.substr(14, 2));
    EXPECT_LE(static_cast<std::uint8_t>(p[8]), 254);
    char x = 0;
    for (char c : p) x = static_cast<char>(x ^ c);
    EXPECT_EQ(x, 0) << "the last byte is the XOR of the others";
  }
}

TEST(DouyinABogusTest, ValueTableSlots) {
  ABogusInput in{.query = "aid=6383&web_rid=1", .user_agent = "UA/1", .start_ms = 0x010203040506LL,
                 .end_ms = 0x0A0B0C0D0E0FLL, .page_id = 0x11223344};
  auto t = ABogusValues(in);
  auto q = Sm3(Sm3(in.query + "cus"));
  auto b = Sm3(Sm3("cus"));
  struct Slot {
    std::size_t at;
    std::vector<std::uint8_t> want;
  };
  std::vector<Slot> slots = {
      {0, {0x03, 0x04, 0x05, 0x06, 0x02, 0x01}},  // start ms: low four bytes, then the two high
      {6, {0, 1, 14}},
      {9, {static_cast<std::uint8_t>(q[21]), static_cast<std::uint8_t>(q[22])}},
      {11, {static_cast<std::uint8_t>(b[21]), static_cast<std::uint8_t>(b[22])}},
      {15, {0x0C, 0x0D, 0x0E, 0x0F, 0x0B, 0x0A}},
      {21, {0x11, 0x22, 0x33, 0x44}},
      {25, {0x00, 0x00, 0x18, 0xEF}},  // aid 6383
      {29, {0x00, static_cast<std::uint8_t>(kABogusFingerprint.size())}},
  };
  for (const auto& s : slots) {
    SCOPED_TRACE(s.at);
    for (std::size_t i = 0; i < s.want.size(); ++i) EXPECT_EQ(t[s.at + i], s.want[i]) << "+" << i;
  }
  // The query, the body and the User-Agent each move only their own slots.
  auto other_query = in;
  other_query.query += "&x=1";
  auto other_ua = in;
  other_ua.user_agent = "UA/2";
  auto t2 = ABogusValues(other_query), t3 = ABogusValues(other_ua);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i != 9 && i != 10) EXPECT_EQ(t[i], t2[i]) << i;
    if (i != 13 && i != 14) EXPECT_EQ(t[i], t3[i]) << i;
  }
  EXPECT_NE(std::make_pair(t[9], t[10]), std::make_pair(t2[9], t2[10]));
  EXPECT_NE(std::make_pair(t[13], t[14]), std::make_pair(t3[13], t3[14]));
}

TEST(DouyinABogusTest, ShapeAndReadBack) {
  ABogusInput in{.query = "aid=6383&web_rid=1", .user_agent = "UA/1", .start_ms = 1700000000000,
                 .end_ms = 1700000000003, .prefix = std::string("0123456789ab")};
  auto sig = ABogus(in);
  // The bridge's copy (douyin_abogus.cjs) gives the same text for the same input.
  EXPECT_EQ(sig,
            "8pgn8rf70NWb/IhxxoZ8fEeoV33q15GskdJSSKf1UTj5tL39HMYDjJAY7wzvMY8rZsmfIPujy4hbT3ohrQ2y8qwf9W0L/"
            "25gsDSkKl12so0j53inCLf/E0iE5hsAtFH8svr4iKi8owICSYyhldAJ5kIlO62-zo0/91E=");
  std::size_t plain = 12 + 44 + kABogusFingerprint.size() + 1;
  EXPECT_EQ(sig.size(), (plain + 2) / 3 * 4);
  for (char c : sig) EXPECT_TRUE(c == '=' || kABogusAlphabet.find(c) != std::string_view::npos) << c;
  auto raw = testsupport::DecodeAlphabet(sig, kABogusAlphabet);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), plain);
  EXPECT_EQ(raw->substr(0, 12), in.prefix);
  auto body = Rc4("y", raw->substr(12));
  auto t = ABogusValues(in);
  EXPECT_EQ(body.substr(0, 44), std::string(t.begin(), t.end()));
  EXPECT_EQ(body.substr(44, kABogusFingerprint.size()), kABogusFingerprint);
  char x = 0;
  for (char c : body) x = static_cast<char>(x ^ c);
  EXPECT_EQ(x, 0) << "checksum";
  // Without a fixed prefix, one is drawn.
  in.prefix.clear();
  EXPECT_NE(ABogus(in).substr(0, 16), ABogus(in).substr(0, 16));
}

// The room call goes out signed, with the page tokens; a server that answers the signed
// call with an empty body (what a wrong a_bogus gets) is asked again without them.
TEST(DouyinRoomEnterTest, SignedFirstPlainWhenTheSignedCallGetsNothing) {
  for (bool reject_signed : {false, true}) {
    SCOPED_TRACE(reject_signed);
    fakes::FakeHttpOrigin origin([&](const fakes::FakeRequest& req, fakes::FakeConn& c) {
      if (!req.target.starts_with("/webcast/room/web/enter/")) {
        c.Respond(200, {{"Set-Cookie", "ttwid=anon1; Path=/"}}, "<html></html>");
        return;
      }
      bool is_signed = req.target.find("a_bogus=") != std::string::npos;
      if (is_signed && reject_signed) {
        c.Respond(200, {}, "");
        return;
      }
      c.Respond(200, {{"Content-Type", "application/json"}}, testsupport::EnterRoomJSON("7001", 2));
    });
    ClientOptions o;
    o.web_origin = origin.URL("");
    if (o.web_origin.ends_with('/')) o.web_origin.pop_back();
    net::ClientOptions ho;
    ho.cookie_jar = true;
    net::HttpClient http(ho);
    auto ans = FetchLiveStatus(Context::Background(), http, o, "live_room", "");
    EXPECT_FALSE(ans.Err.has_value()) << ans.Err->Text();
    EXPECT_EQ(ans.Status.Code, "online");
    EXPECT_EQ(ans.Status.RoomID, "7001");

    std::vector<fakes::FakeRequest> enters;
    for (const auto& r : origin.Requests()) {
      if (r.target.starts_with("/webcast/room/web/enter/")) enters.push_back(r);
    }
    ASSERT_EQ(enters.size(), reject_signed ? 2u : 1u);
    const auto& first = enters[0].target;
    EXPECT_NE(first.find("a_bogus="), std::string::npos) << first;
    auto ms = first.find("msToken=");
    ASSERT_NE(ms, std::string::npos);
    auto ms_end = first.find('&', ms);
    EXPECT_EQ(ms_end - ms - 8, 182u);
    // The client's jar sends its own Cookie line beside ours: read them all.
    std::string cookie;
    for (const auto& [k, v] : enters[0].headers) {
      if (EqualFoldASCII(k, "Cookie")) cookie += v + "; ";
    }
    EXPECT_NE(cookie.find("ttwid=anon1"), std::string::npos) << cookie;
    auto nonce = cookie.find("__ac_nonce=");
    ASSERT_NE(nonce, std::string::npos) << cookie;
    EXPECT_EQ(cookie.substr(nonce + 11, 21).find_first_not_of("0123456789abcdef"), std::string::npos);
    if (reject_signed) {
      EXPECT_EQ(enters[1].target.find("a_bogus="), std::string::npos) << enters[1].target;
      EXPECT_EQ(enters[1].target.find("msToken="), std::string::npos);
    }
  }
}

// A refused signed call (an empty body or a status other than 404) is asked again unsigned,
// and later calls to the same origin go unsigned first until the signed call works again.
TEST(DouyinRoomEnterTest, RefusedSignedCallIsAskedUnsignedAndRemembered) {
  // Each step: how the server answers signed and unsigned calls, and what the call should do.
  struct Step {
    int signed_status, plain_status;  // 200 with a room, 204 = 200 with an empty body, else that status
    std::vector<bool> want_signed;    // whether each enter request carried a_bogus
    bool online;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"403 to the signed call",
       {{403, 200, {true, false}, true},
        {403, 200, {false}, true},  // remembered: unsigned first
        // The unsigned call refused, the signed one works again: signed first after that.
        {200, 403, {false, true}, true},
        {200, 403, {true}, true}}},
      {"500 to the signed call", {{500, 200, {true, false}, true}}},
      {"empty body to the signed call", {{204, 200, {true, false}, true}, {204, 200, {false}, true}}},
      {"404 is an answer, asked once", {{404, 200, {true}, false}, {404, 200, {true}, false}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Step* step = nullptr;
    fakes::FakeHttpOrigin origin([&step](const fakes::FakeRequest& req, fakes::FakeConn& c) {
      if (!req.target.starts_with("/webcast/room/web/enter/")) {
        c.Respond(200, {{"Set-Cookie", "ttwid=anon1; Path=/"}}, "<html></html>");
        return;
      }
      const bool is_signed = req.target.find("a_bogus=") != std::string::npos;
      const int status = is_signed ? step->signed_status : step->plain_status;
      if (status == 200) {
        c.Respond(200, {{"Content-Type", "application/json"}}, testsupport::EnterRoomJSON("7001", 2));
      } else {
        c.Respond(status == 204 ? 200 : status, {}, "");
      }
    });
    ClientOptions o;
    o.web_origin = origin.URL("");
    if (o.web_origin.ends_with('/')) o.web_origin.pop_back();
    net::ClientOptions ho;
    ho.cookie_jar = true;
    net::HttpClient http(ho);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < tc.steps.size(); ++i) {
      SCOPED_TRACE(i);
      step = &tc.steps[i];
      auto ans = FetchLiveStatus(Context::Background(), http, o, "live_room", "");
      EXPECT_EQ(!ans.Err.has_value(), step->online) << (ans.Err ? ans.Err->Text() : "");
      if (step->online) EXPECT_EQ(ans.Status.Code, "online");
      if (!step->online) EXPECT_TRUE(ans.Err && *ans.Err == ErrStatusUnconfirmed);
      std::vector<bool> got;
      auto reqs = origin.Requests();
      for (; seen < reqs.size(); ++seen) {
        if (reqs[seen].target.starts_with("/webcast/room/web/enter/")) {
          got.push_back(reqs[seen].target.find("a_bogus=") != std::string::npos);
        }
      }
      EXPECT_EQ(got, step->want_signed);
    }
  }
}

}  // namespace
}  // namespace skyvane::danmaku::douyin
