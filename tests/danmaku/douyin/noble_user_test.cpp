// A chat message from a user with noble and VIP records, encoded by hand the way the push
// server sends it: noble background and icon are image records whose bytes are not UTF-8.
#include <mutex>

#include <gtest/gtest.h>

#include "danmaku/douyin/douyin_fixtures.hpp"
#include "fakes/fake_douyin_push.hpp"
#include "fakes/fake_http_origin.hpp"
#include "service/douyin_event_mapping.hpp"
#include "service/douyin_live_service.hpp"

namespace skyvane::service {
namespace {

namespace dy = danmaku::douyin;

std::string Varint(std::uint64_t v) {
  std::string out;
  do {
    auto b = static_cast<char>(v & 0x7f);
    v >>= 7;
    if (v) b = static_cast<char>(b | 0x80);
    out += b;
  } while (v);
  return out;
}
std::string Bytes(int field, std::string_view body) {
  return Varint(static_cast<std::uint64_t>(field) << 3 | 2) + Varint(body.size()) + std::string(body);
}
std::string Number(int field, std::uint64_t v) { return Varint(static_cast<std::uint64_t>(field) << 3) + Varint(v); }

// An image record: a URL longer than 127 bytes (its length needs two varint bytes) and a
// numeric size field, as real records carry.
std::string ImageRecord(std::string_view name) {
  std::string url = "https://p3-webcast.douyinpic.com/img/webcast/" + std::string(name) + "~tplv-obj.png?" +
                    std::string(100, 'x');
  return Bytes(1, url) + Bytes(2, "webcast/" + std::string(name)) + Number(3, 200) + Number(4, 200);
}

std::string NobleChatPayload() {
  auto noble = Bytes(1, ImageRecord("noble_bg")) + Number(2, 3) + Bytes(3, ImageRecord("noble_icon")) +
               Bytes(4, "子爵");
  auto vip = Number(1, 4) + Bytes(2, "VIP4") + Number(3, 1);
  auto user = Number(1, 1234567890123ULL) + Bytes(3, "观众丙") + Bytes(50, noble) + Bytes(59, vip);
  return Bytes(2, user) + Bytes(3, "贵族来了");
}

TEST(DouyinNobleUserTest, ChatFromANobleUserDecodes) {
  auto payload = NobleChatPayload();
  // Read as records, the image bytes no longer fail the whole message.
  dy::pb::ChatMessage m;
  ASSERT_TRUE(m.ParseFromString(payload));
  EXPECT_EQ(m.user().noble_info().noble_icon().url_list_list(0).substr(0, 8), "https://");
  EXPECT_EQ(m.user().user_vip_info().vip_level_name(), "VIP4");

  dy::ReceivedMessage rec;
  rec.Room = dy::RoomInfo{"7001", "主播甲", "标题", ""};
  rec.Message = dy::WebcastMessage{"WebcastChatMessage", payload};
  rec.ReceivedAt = std::chrono::system_clock::now();
  auto ev = toDanmakuEvent(rec);
  EXPECT_EQ(ev.Type, "chat");
  EXPECT_EQ(ev.Content, "贵族来了");
  EXPECT_EQ(ev.User, "观众丙");
  EXPECT_EQ(ev.UserID, "1234567890123");
  EXPECT_EQ(ev.NobleLevel, 3u);
  EXPECT_EQ(ev.NobleName, "子爵");
  EXPECT_EQ(ev.VipLevel, 4u);
}

// The same message through the real client and the service, from a fake push server.
TEST(DouyinNobleUserTest, ChatFromANobleUserReachesTheStream) {
  fakes::FakeHttpOrigin origin([](const fakes::FakeRequest&, fakes::FakeConn& c) {
    c.Respond(200, {{"Content-Type", "application/json"}}, testsupport::EnterRoomJSON("7001", 2));
  });
  fakes::FakeDouyinPush push;
  DouyinLiveOptions o;
  o.client.web_origin = origin.URL("");
  if (o.client.web_origin.ends_with('/')) o.client.web_origin.pop_back();
  o.client.push_url = push.URL();
  o.retry_delay = std::chrono::milliseconds(5);
  auto svc = DouyinLiveService::NewDouyinLiveService("ttwid=t", "", o);
  push.Send(fakes::MsgFrame(1, {{"WebcastChatMessage", NobleChatPayload()}}, true));

  std::mutex mu;
  std::vector<danmaku::DanmakuEvent> events;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto r = svc->RunDanmaku(ctx, "7001", "", [&](danmaku::DanmakuEvent ev) {
    std::lock_guard lock(mu);
    events.push_back(std::move(ev));
    if (events.back().Type == "chat" || events.size() > 20) cancel();
  });
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  std::lock_guard lock(mu);
  ASSERT_FALSE(events.empty());
  const auto& ev = events.back();
  EXPECT_EQ(ev.Type, "chat");
  EXPECT_EQ(ev.Content, "贵族来了");
  EXPECT_EQ(ev.NobleName, "子爵");
  EXPECT_EQ(ev.VipLevel, 4u);
}

}  // namespace
}  // namespace skyvane::service
