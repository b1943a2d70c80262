#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/log.hpp"
#include "danmaku/store_errors.hpp"
#include "service/danmaku_store_service.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::service;
using danmaku::DanmakuEvent;
namespace fs = std::filesystem;

namespace {


DanmakuEvent Event(std::string_view type, std::string_view room_name = "", std::string_view room_id = "") {
  DanmakuEvent e;
  e.Type = type;
  e.Content = std::string(type) + " text";
  e.Room.Name = room_name;
  e.Room.ID = room_id;
  e.TS = 1700000000;
  return e;
}

std::vector<std::string> ArchiveFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

std::vector<std::string> Types(const DanmakuStoreService& svc, const std::string& file) {
  auto r = svc.History(file, 0, 0, {}, 0, false, false, "");
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  std::vector<std::string> out;
  if (r) {
    for (const auto& e : r->Events) out.push_back(e.Type);
  }
  return out;
}

class DanmakuStoreServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = DanmakuStoreService::NewDanmakuStoreService((dir_.Path() / "danmaku").string());
    ASSERT_TRUE(s) << s.error().Text();
    svc_ = std::move(*s);
    logs_.emplace();
  }
  fs::path Root() const { return svc_->Root(); }

  testsupport::TempDir dir_;
  std::unique_ptr<DanmakuStoreService> svc_;
  std::optional<testsupport::LogCapture> logs_;
};

}  // namespace

TEST_F(DanmakuStoreServiceTest, ArchiveWaitsForARealMessageOrAnAnchor) {
  // Only notices and status reports without a room name: no file at all.
  {
    DanmakuArchive a(svc_.get(), "douyin", "123");
    a.Write(Event("system"));
    a.Write(Event("status"));
    a.Close();
    EXPECT_EQ(a.File(), "");
    EXPECT_TRUE(ArchiveFiles(Root()).empty());
  }
  // A status naming the anchor opens the file and is its first line.
  DanmakuArchive b(svc_.get(), "Douyin", "123");
  b.Write(Event("system"));
  b.Write(Event("status", "主播A", "r1"));
  b.Write(Event("chat"));
  ASSERT_TRUE(b.File().starts_with("douyin/主播A/[")) << b.File();
  EXPECT_TRUE(b.File().ends_with("][主播A].jsonl"));
  EXPECT_EQ(Types(*svc_, b.File()), (std::vector<std::string>{"status", "chat"}));
  // A write after Close is dropped.
  b.Close();
  b.Write(Event("chat"));
  EXPECT_EQ(Types(*svc_, b.File()).size(), 2u);
}

TEST_F(DanmakuStoreServiceTest, FirstChatWithoutAnchorGoesToUnknownAndStaysThere) {
  DanmakuArchive a(svc_.get(), "", "room");
  a.Write(Event("chat"));
  std::string first = a.File();
  ASSERT_TRUE(first.starts_with("live/unknown/[")) << first;
  EXPECT_TRUE(first.ends_with("][unknown].jsonl"));
  a.Write(Event("gift", "Later Name", "r9"));
  EXPECT_EQ(a.File(), first);
  EXPECT_EQ(Types(*svc_, first), (std::vector<std::string>{"chat", "gift"}));
  EXPECT_EQ(ArchiveFiles(Root()).size(), 1u);
}

TEST_F(DanmakuStoreServiceTest, ArchiveFailureIsLoggedOnceThenSilent) {
  std::ofstream(Root() / "douyin") << "a file where the source directory should be";
  DanmakuArchive a(svc_.get(), "douyin", "555");
  for (int i = 0; i < 3; ++i) a.Write(Event("chat", "A"));
  EXPECT_EQ(a.File(), "");
  const auto lines = logs_->Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("创建弹幕记录文件失败"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("room=555"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("not a directory"), std::string::npos) << lines[0];
}

TEST_F(DanmakuStoreServiceTest, SessionsReduceRoomAddressesAndWrapErrors) {
  DanmakuArchive a(svc_.get(), "douyin", "x");
  a.Write(Event("chat", "A", "123456"));
  a.Close();
  DanmakuArchive b(svc_.get(), "douyin", "y");
  b.Write(Event("chat", "B", "999"));
  b.Close();
  for (std::string room : {"123456", " https://live.douyin.com/123456?enter_from=x ", "live.douyin.com/123456/"}) {
    auto list = svc_->Sessions(room, 0);
    ASSERT_TRUE(list) << room;
    ASSERT_EQ(list->size(), 1u) << room;
    EXPECT_EQ((*list)[0].RoomID, "123456");
    EXPECT_EQ((*list)[0].Anchor, "A");
  }
  auto all = svc_->Sessions("  ", 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);

  fs::remove_all(Root());
  std::ofstream(Root()) << "not a directory";
  auto broken = svc_->Sessions("", 0);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("读取弹幕记录失败: ")) << broken.error().Text();
}

TEST_F(DanmakuStoreServiceTest, HistoryNormalisesTypesAndResolvesFiles) {
  DanmakuArchive a(svc_.get(), "bilibili", "1");
  a.Write(Event("chat", "A"));
  a.Write(Event("gift", "A"));
  a.Write(Event("like", "A"));
  a.Close();
  auto r = svc_->History(a.File(), 0, 0, {"chat", " GIFT", "", " "}, -5, false, false, " ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Total, 3);
  EXPECT_EQ(r->Matched, 2);
  auto bad = svc_->History(a.File(), 0, 0, {"danmu"}, 0, false, false, "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), danmaku::ErrInvalidFilter));

  auto file = svc_->ResolveFile(a.File());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, (Root() / a.File()).string());
  EXPECT_EQ(file->name, fs::path(a.File()).filename().string());
  auto escape = svc_->ResolveFile("../x.jsonl");
  ASSERT_FALSE(escape);
  EXPECT_TRUE(Is(escape.error(), danmaku::ErrIllegalPath));
}
