#include <gtest/gtest.h>

#include "danmaku/douyin/frames.hpp"
#include "danmaku/douyin/gzip.hpp"
#include "danmaku/douyin/status.hpp"
#include "danmaku/douyin/douyin_fixtures.hpp"
#include "fakes/fake_douyin_push.hpp"

namespace skyvane::danmaku::douyin {
namespace {

std::string PlainMsgFrame(const std::string& method) {
  pb::Response resp;
  resp.add_messages_list()->set_method(method);
  pb::PushFrame f;
  f.set_payload_type("msg");
  f.set_payload(resp.SerializeAsString());
  return f.SerializeAsString();
}

std::string CorruptGzipFrame() {
  pb::PushFrame f;
  f.set_payload_type("msg");
  f.set_payload_encoding("gzip");
  f.set_payload(Gzip("some bytes").substr(0, 12));
  return f.SerializeAsString();
}

TEST(DouyinFramesTest, DecodesTable) {
  struct Case {
    const char* name;
    std::string data;
    bool ok;
    bool has_response;
    std::vector<std::string> methods;
  };
  std::vector<Case> cases = {
      {"gzip'd msg", fakes::MsgFrame(7, {{"WebcastChatMessage", "x"}, {"WebcastLikeMessage", ""}}, true), true, true,
       {"WebcastChatMessage", "WebcastLikeMessage"}},
      {"plain msg", PlainMsgFrame("WebcastGiftMessage"), true, true, {"WebcastGiftMessage"}},
      {"heartbeat has no response", HeartbeatFrame(), true, false, {}},
      {"not protobuf", std::string("\xff\xff\xff\xff", 4), false, false, {}},
      {"truncated gzip", CorruptGzipFrame(), false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = DecodeFrame(c.data);
    ASSERT_EQ(d.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d->has_response, c.has_response);
    std::vector<std::string> methods;
    for (const auto& m : d->response.messages_list()) methods.push_back(m.method());
    EXPECT_EQ(methods, c.methods);
  }
}

TEST(DouyinFramesTest, AckCarriesLogIdAndInternalExt) {
  pb::PushFrame f;
  ASSERT_TRUE(f.ParseFromString(AckFrame(42, "internal_src:dim|x")));
  EXPECT_EQ(f.payload_type(), "ack");
  EXPECT_EQ(f.log_id(), 42u);
  EXPECT_EQ(f.payload(), "internal_src:dim|x");
}

TEST(DouyinFramesTest, GunzipRefusesOversizedOutput) {
  std::string big(1 << 20, 'a');
  auto z = Gzip(big);
  EXPECT_TRUE(Gunzip(z).has_value());
  EXPECT_FALSE(Gunzip(z, 1000).has_value());
}

TEST(DouyinStatusParseTest, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string code;
    std::optional<bool> live;
    const Error* err;
    std::string room_id, anchor, avatar;
  };
  std::vector<Case> cases = {
      {"live", testsupport::EnterRoomJSON("7001", 2), "online", true, nullptr, "7001", "主播甲",
       "https://img.example/a.jpg"},
      {"ended", testsupport::EnterRoomJSON("7001", 4), "offline", false, nullptr, "7001", "主播甲",
       "https://img.example/a.jpg"},
      {"account without room", testsupport::EnterNoRoomJSON(), "account_no_room", false, nullptr, "", "无房间账号", ""},
      {"no such room", testsupport::EnterNotFoundJSON(), "not_found", std::nullopt, &ErrRoomNotFound, "", "", ""},
      {"not JSON", "<html>", "unknown", std::nullopt, &ErrStatusUnconfirmed, "", "", ""},
      {"error status", R"({"status_code":10011,"data":{}})", "unknown", std::nullopt, &ErrStatusUnconfirmed, "", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ans = ParseRoomEnter(c.body);
    EXPECT_EQ(ans.Status.Code, c.code);
    EXPECT_EQ(ans.Status.Live, c.live);
    if (c.err) {
      ASSERT_TRUE(ans.Err);
      EXPECT_TRUE(Is(*ans.Err, *c.err));
      EXPECT_TRUE(IsSoftStatusError(*ans.Err));
    } else {
      EXPECT_FALSE(ans.Err);
    }
    EXPECT_EQ(ans.Status.RoomID, c.room_id);
    EXPECT_EQ(ans.Status.AnchorName, c.anchor);
    EXPECT_EQ(ans.Status.Avatar, c.avatar);
  }
}

}  // namespace
}  // namespace skyvane::danmaku::douyin
