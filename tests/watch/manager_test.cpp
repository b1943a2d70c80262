// The watch manager against a scripted world: task rules, the poll and what it reconciles.
#include "watch/manager.hpp"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "fake_deps.hpp"
#include "support/test_server.hpp"

namespace skyvane::watch {
namespace {

using testing::Eventually;
using testing::FakeWorld;

class WatchManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void Start(std::int64_t max_tasks = 0) {
    Deps d = world_.Bind(dir_.Path().string());
    d.MaxTasks = max_tasks;
    Timings t;
    t.FinalizePoll = std::chrono::milliseconds(10);
    t.ShutdownPoll = std::chrono::milliseconds(10);
    auto m = Manager::NewManager(std::move(d), t);
    ASSERT_TRUE(m) << m.error().Text();
    m_ = std::move(*m);
  }
  View Add(bool record = true, bool danmaku = false, std::string url = "https://live.example/1") {
    auto v = m_->Add(url, "douyin", "", record, danmaku, 0, 0, "c=1");
    EXPECT_TRUE(v) << v.error().Text();
    return v.value_or(View{});
  }
  View Get(const std::string& id) { return m_->Get(id).value(); }
  int Resolves() { return world_.Read<int>([](FakeWorld& w) { return w.resolveCalls; }); }
  // Runs one whole poll on the world as it is now, and returns with the poll after it held
  // at its start: the test then reads and changes the world with no poll running. Polls
  // never overlap, so the start of the held one proves the one before it finished.
  void Poll(const std::string& id) {
    const int n = Resolves();
    SetHold(n + 2);
    ASSERT_TRUE(m_->CheckNow(id));
    ASSERT_TRUE(Eventually([&] { return Resolves() >= n + 1; }));
    ASSERT_TRUE(m_->CheckNow(id));
    ASSERT_TRUE(Eventually([&] { return Resolves() >= n + 2; }));
  }
  // Asks for a poll with nothing held.
  void Check(const std::string& id) {
    SetHold(std::numeric_limits<int>::max());
    ASSERT_TRUE(m_->CheckNow(id));
  }
  void SetHold(int from) {
    world_.Set([&](FakeWorld& w) { w.holdFrom = from; });
    world_.held.notify_all();
  }
  void SetLive(bool live) { world_.Set([&](FakeWorld& w) { w.room = {"Anchor", "Title", live, false, "cover"}; }); }

  FakeWorld world_;
  testsupport::TempDir dir_;
  std::unique_ptr<Manager> m_;
};

TEST_F(WatchManagerTest, AddNormalisesValues) {
  struct Case {
    std::int64_t interval, minutes;
    std::int64_t wantInterval, wantMinutes;
  } cases[] = {{5, 0, 10, 60}, {0, 5000, 30, 1440}, {1000, -3, 300, 60}, {45, 90, 45, 90}};
  int i = 0;
  for (const auto& c : cases) {
    auto v = m_->Add(" https://live.example/n" + std::to_string(i++) + " ", " douyin ", "  ", false, false,
                     c.interval, c.minutes, "");
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->Interval, c.wantInterval) << c.interval;
    EXPECT_EQ(v->SegmentMinutes, c.wantMinutes) << c.minutes;
    EXPECT_EQ(v->Quality, "OD");
    EXPECT_EQ(v->Source, "douyin");
    EXPECT_EQ(v->Status, StatusWatching);
    EXPECT_TRUE(v->Enabled);
    EXPECT_EQ(v->ID.size(), 12u);
  }
  m_->SetDefaultInterval(1);
  EXPECT_EQ(m_->DefaultInterval(), 10);
  m_->SetDefaultInterval(0);
  EXPECT_EQ(m_->DefaultInterval(), 30);
}

TEST_F(WatchManagerTest, AddRejectsBlankDuplicateAndOverLimit) {
  Start(2);
  EXPECT_EQ(m_->Add("  ", "", "", true, false, 0, 0, "").error().Text(), "url 不能为空");
  Add(true, false, "https://live.example/A");
  EXPECT_EQ(m_->Add("  HTTPS://LIVE.example/a ", "", "", true, false, 0, 0, "").error().Text(),
            "该直播间已在监听列表中");
  Add(true, false, "https://live.example/B");
  // The limit is tested before the duplicate.
  auto over = m_->Add("https://live.example/A", "", "", true, false, 0, 0, "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "监听任务数已达上限（上限 2）");
  EXPECT_TRUE(Is(over.error(), ErrTaskLimit));
  EXPECT_EQ(m_->Remove("nope").error().Text(), "监听任务不存在");
  EXPECT_EQ(m_->Update("", {}).error().Text(), "监听任务不存在");
}

TEST_F(WatchManagerTest, LiveRoomStartsOneRecordingAndCountsTransitions) {
  SetLive(true);
  View v = Add();
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Recording; }));
  Poll(v.ID);
  View now = Get(v.ID);
  EXPECT_EQ(now.Status, StatusLive);
  EXPECT_EQ(now.RecordSessionID, "s1");
  EXPECT_EQ(now.LiveCount, 1);  // per transition, not per poll
  EXPECT_EQ(now.AnchorName, "Anchor");
  EXPECT_EQ(now.Cover, "cover");
  EXPECT_TRUE(now.LastLiveAt.has_value());
  world_.Set([&](FakeWorld& w) {
    EXPECT_EQ(w.startedTasks, std::vector<std::string>{v.ID});
    EXPECT_EQ(w.lastSegmentMinutes, 60);
  });
}

TEST_F(WatchManagerTest, EndedRecordingIsHarvestedAndEverySegmentConverted) {
  SetLive(true);
  View v = Add();
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Recording; }));
  const auto t0 = std::chrono::system_clock::now();
  world_.Set([&](FakeWorld& w) {
    auto& s = w.sessions["s1"];
    s.snap.Segments = {{"douyin/Anchor/a.flv", 100, t0, t0 + std::chrono::seconds(60)}};
    s.snap.Current = SegmentSnapshot{"douyin\\Anchor\\b.FLV", 50, t0 + std::chrono::seconds(60), std::nullopt};
  });
  Poll(v.ID);
  // The segment being written is listed but not submitted.
  View mid = Get(v.ID);
  ASSERT_EQ(mid.Products.size(), 1u);
  ASSERT_EQ(mid.Products[0].Segments.size(), 2u);
  EXPECT_EQ(mid.Products[0].Segments[0].ConvertStatus, ConvertRunning);
  EXPECT_EQ(mid.Products[0].Segments[1].Flv, "douyin/Anchor/b.FLV");
  EXPECT_EQ(mid.Products[0].Segments[1].Mp4, "douyin/Anchor/b.mp4");
  EXPECT_EQ(mid.Products[0].Segments[1].ConvertStatus, ConvertWaiting);

  // The session ends: the last segment closes and the room goes offline.
  SetLive(false);
  world_.Set([&](FakeWorld& w) {
    auto& s = w.sessions["s1"];
    s.active = false;
    s.snap.EndTime = t0 + std::chrono::seconds(90);
    s.snap.Segments.push_back({"douyin/Anchor/b.FLV", 80, t0 + std::chrono::seconds(60), s.snap.EndTime});
    s.snap.Current.reset();
    w.convertBusy = true;  // the first try finds no free slot
  });
  Poll(v.ID);
  View busy = Get(v.ID);
  EXPECT_FALSE(busy.Recording);
  EXPECT_EQ(busy.RecordSessionID, "");
  EXPECT_EQ(busy.Products[0].Segments[1].Size, 80);
  EXPECT_EQ(busy.Products[0].Segments[1].ConvertStatus, ConvertWaiting);
  ASSERT_TRUE(busy.Products[0].EndedAt.has_value());

  world_.Set([&](FakeWorld& w) {
    w.convertBusy = false;
    w.jobs["job-douyin/Anchor/a.flv"] = {"success", 1234, ""};
  });
  Poll(v.ID);
  world_.Set([&](FakeWorld& w) { w.jobs["job-douyin/Anchor/b.FLV"] = {"failed", 0, "ffmpeg 退出"}; });
  Poll(v.ID);
  View done = Get(v.ID);
  const auto& segs = done.Products[0].Segments;
  EXPECT_EQ(segs[0].ConvertStatus, ConvertSuccess);
  EXPECT_EQ(segs[0].OutputSize, 1234);
  EXPECT_EQ(segs[1].ConvertStatus, ConvertFailed);
  EXPECT_EQ(segs[1].ConvertError, "ffmpeg 退出");
  world_.Set([&](FakeWorld& w) {
    EXPECT_EQ(w.convertCalls, (std::vector<std::string>{"douyin/Anchor/a.flv", "douyin/Anchor/b.FLV"}));
    EXPECT_EQ(w.startedTasks.size(), 1u);
  });
}

// A recording the recorder ended with an error (the disk filled up) shows it on the task and
// in the record_error notification; the next recording starts in the same poll.
TEST_F(WatchManagerTest, AFailedRecordingShowsItsErrorOnTheTask) {
  SetLive(true);
  View v = Add();
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Recording; }));
  const std::string why = "磁盘剩余空间不足（剩余 100.0 MB，至少需要 1.0 GB）";
  world_.Set([&](FakeWorld& w) {
    auto& s = w.sessions["s1"];
    s.active = false;
    s.snap.EndTime = std::chrono::system_clock::now();
    s.snap.Error = why;
  });
  Check(v.ID);
  // The poll's last step: no later poll comes before the interval or another request.
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).RecordSessionID == "s2"; }));
  EXPECT_EQ(Get(v.ID).LastError, why);
  world_.Set([&](FakeWorld& w) {
    ASSERT_FALSE(w.notified.empty());
    EXPECT_EQ(w.notified.back().Event, "record_error");
    EXPECT_EQ(w.notified.back().Error, "录制意外结束: " + why);
  });
}

TEST_F(WatchManagerTest, UserStopSuppressesUntilTheRoomIsSeenOffline) {
  SetLive(true);
  View v = Add();
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Recording; }));
  m_->MarkSessionUserStopped(v.ID, "other-session");  // not this task's session: ignored
  EXPECT_FALSE(Get(v.ID).RecordSuppressed);
  m_->MarkSessionUserStopped(v.ID, "s1");
  world_.Set([](FakeWorld& w) { w.sessions["s1"].active = false; });
  Poll(v.ID);
  View held = Get(v.ID);
  EXPECT_TRUE(held.RecordSuppressed);
  EXPECT_FALSE(held.Recording);
  EXPECT_EQ(world_.Read<std::size_t>([](FakeWorld& w) { return w.startedTasks.size(); }), 1u);

  SetLive(false);
  Poll(v.ID);
  EXPECT_FALSE(Get(v.ID).RecordSuppressed);
  SetLive(true);
  Check(v.ID);
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).RecordSessionID == "s2"; }));
}

TEST_F(WatchManagerTest, PollErrorsCountAndUnsupportedStopsTheTask) {
  SetLive(true);
  View v = Add(false);
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).IsLive; }));
  world_.Set([](FakeWorld& w) { w.resolveErr = Error::Kinded(KindUpstream, "获取直播间信息失败: 超时"); });
  Poll(v.ID);
  View failing = Get(v.ID);
  EXPECT_EQ(failing.Status, StatusError);
  EXPECT_GE(failing.FailStreak, 1);
  EXPECT_EQ(failing.LastError, "获取直播间信息失败: 超时");
  EXPECT_TRUE(failing.IsLive);  // keeps its last value
  EXPECT_TRUE(failing.Enabled);

  world_.Set([](FakeWorld& w) { w.resolveErr = Error::Kinded(KindUnsupported, "暂不支持该直播平台: x"); });
  Check(v.ID);
  ASSERT_TRUE(Eventually([&] { return !Get(v.ID).Enabled; }));
  View stopped = Get(v.ID);
  EXPECT_EQ(stopped.Status, StatusStopped);
  EXPECT_EQ(stopped.LastError, "暂不支持该直播平台: x");

  // Re-enabling clears the streak and polls again at once.
  world_.Set([](FakeWorld& w) { w.resolveErr.reset(); });
  auto again = m_->Update(v.ID, {.Enabled = true});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FailStreak, 0);
  EXPECT_EQ(again->LastError, "");
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Status == StatusLive; }));
}

TEST_F(WatchManagerTest, DisableStopsAndHarvestsTheRecording) {
  SetLive(true);
  View v = Add();
  ASSERT_TRUE(Eventually([&] { return Get(v.ID).Recording; }));
  const auto t0 = std::chrono::system_clock::now();
  world_.Set([&](FakeWorld& w) { w.sessions["s1"].snap.Segments = {{"x/y/z.flv", 10, t0, t0}}; });
  auto off = m_->Update(v.ID, {.Enabled = false});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->Status, StatusStopped);
  ASSERT_TRUE(Eventually([&] { return !Get(v.ID).Recording; }));
  View after = Get(v.ID);
  ASSERT_EQ(after.Products.size(), 1u);
  EXPECT_EQ(after.Products[0].Segments[0].Flv, "x/y/z.flv");
  world_.Set([](FakeWorld& w) { EXPECT_EQ(w.stopped, std::vector<std::string>{"s1"}); });
}

TEST_F(WatchManagerTest, DanmakuCaptureKeepsStatsRecentAndAnchor) {
  SetLive(false);
  View v = Add(false, true);
  ASSERT_TRUE(Eventually([&] { return world_.Read<bool>([](FakeWorld& w) { return w.emit != nullptr; }); }));
  View open = Get(v.ID);
  EXPECT_TRUE(open.DanmakuActive);
  ASSERT_EQ(open.DanmakuArchives.size(), 1u);
  EXPECT_EQ(open.DanmakuArchives[0].File, open.DanmakuFile);
  EXPECT_TRUE(open.DanmakuFile.starts_with("douyin/Anchor/[")) << open.DanmakuFile;

  auto emit = world_.Read<danmaku::EmitFunc>([](FakeWorld& w) { return w.emit; });
  for (int i = 0; i < 25; ++i) {
    danmaku::DanmakuEvent ev;
    ev.Type = "chat";
    ev.Content = "m" + std::to_string(i);
    emit(ev);
  }
  danmaku::DanmakuEvent status;
  status.Type = "status";
  status.Room.Name = "新主播";
  status.Room.Title = "新标题";
  emit(status);

  View seen = Get(v.ID);
  EXPECT_EQ(seen.DanmakuStats["chat"], 25);
  EXPECT_EQ(seen.DanmakuStats["status"], 1);
  ASSERT_EQ(seen.DanmakuRecent.size(), 20u);
  EXPECT_EQ(seen.DanmakuRecent.front().Content, "m5");
  EXPECT_EQ(seen.DanmakuRecent.back().Content, "m24");
  EXPECT_NE(seen.DanmakuRecent.back().TS, 0);
  EXPECT_EQ(seen.AnchorName, "新主播");
  EXPECT_EQ(seen.Title, "新标题");

  auto file = m_->ResolveDanmakuFile(v.ID);
  ASSERT_TRUE(file) << file.error().Text();
  std::ifstream in(file->abs);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 26);

  // Switching danmaku off closes the capture at the next poll; the file stays fetchable.
  ASSERT_TRUE(m_->Update(v.ID, {.Danmaku = false}));
  Poll(v.ID);
  View closed = Get(v.ID);
  EXPECT_FALSE(closed.DanmakuActive);
  EXPECT_EQ(closed.DanmakuFile, open.DanmakuFile);
  emit(status);  // a late event of the closed capture is dropped
  EXPECT_EQ(Get(v.ID).DanmakuStats["status"], 1);
  EXPECT_TRUE(m_->ResolveArchiveFile(v.ID, open.DanmakuFile));
}

TEST_F(WatchManagerTest, NoDanmakuFileYet) {
  View v = Add(false, false);
  EXPECT_EQ(m_->ResolveDanmakuFile(v.ID).error().Text(), "该任务还没有弹幕文件");
  EXPECT_EQ(m_->ResolveDanmakuFile("missing").error().Text(), "监听任务不存在");
}

}  // namespace
}  // namespace skyvane::watch
