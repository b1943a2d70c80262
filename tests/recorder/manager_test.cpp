// The recording manager: admission, the session task (roll-over, reconnection, end states),
// stop, and what the sessions leave on disk.
#include "recorder/manager.hpp"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/flv_cache.hpp"
#include "recorder/flv_meta.hpp"
#include "recorder/flv_splitter.hpp"
#include "recorder/manager_test_support.hpp"
#include "recorder/naming.hpp"
#include "support/test_server.hpp"

namespace skyvane::recorder {
namespace {

using fakes::FakeFlvServer;
using fakes::FlvServeOptions;
using testing::Eventually;
using testing::FakeResolver;
using Step = FakeResolver::Step;
using namespace std::chrono_literals;

constexpr const char* kRoom = "https://live.douyin.com/123";

// The audio and video tags of an FLV other than sequence headers, in order.
std::vector<std::string> MediaTags(std::string_view flv) {
  std::vector<std::string> out;
  for (auto& t : fakes::WalkFLV(flv).tags) {
    if ((t.type == 8 || t.type == 9) && ClassifyConfigTag(t.bytes) == ConfigTag::None) out.push_back(std::move(t.bytes));
  }
  return out;
}

class RecordManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_FALSE(fakes::SharedTestFLV(&err).empty()) << err;
  }

  // A server whose connections deliver a little and then stay silent: sessions stay active.
  static FlvServeOptions Silent() {
    FlvServeOptions o;
    o.stall_after = 13;
    return o;
  }

  std::unique_ptr<Manager> NewManager(FakeResolver& r, std::int64_t limit = 0, ManagerOptions opts = testing::FastOptions()) {
    auto m = Manager::NewManager(root_.string(), limit, r.Func(), std::move(opts));
    EXPECT_TRUE(m) << m.error().Text();
    return std::move(*m);
  }

  static bool Ended(const SessionPtr& s) { return !s->IsActive(); }

  static const std::string& Media() { return fakes::SharedTestFLV(); }

  testsupport::TempDir dir_;
  std::filesystem::path root_ = dir_.Path() / "records";
};

TEST_F(RecordManagerTest, NewManagerCreatesTheRoot) {
  FakeResolver r("http://unused", {{}});
  auto m = NewManager(r);
  EXPECT_TRUE(std::filesystem::is_directory(root_));
  std::ofstream(dir_.Path() / "plain") << "x";
  auto bad = Manager::NewManager((dir_.Path() / "plain" / "sub").string(), 0, r.Func());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("创建录制目录失败: mkdir ")) << bad.error().Text();
}

TEST_F(RecordManagerTest, OneSessionPerRoomKey) {
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  FakeResolver r(server.URL(), {{}});
  auto m = NewManager(r);
  auto first = m->Start(Context::Background(), std::string("  ") + kRoom + " ", "OD", "c=1", 0s, " task1 ");
  ASSERT_TRUE(first) << first.error().Text();
  const SessionPtr s = first->Session;
  EXPECT_EQ(s->RoomURL(), kRoom);
  EXPECT_EQ(s->Source(), "douyin");
  EXPECT_EQ(s->WatchTaskID(), "task1");
  EXPECT_EQ(s->SegmentDuration(), 1h);
  EXPECT_EQ(s->ID().size(), 12u);

  // Letter case and surrounding blanks name the same room; another query string does not.
  auto again = m->Start(Context::Background(), "HTTPS://LIVE.DOUYIN.COM/123", "OD", "", 0s, "");
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrRoomBusy));
  EXPECT_EQ(again.error().Text(), "该房间已有进行中的录制任务: " + s->ID());
  auto other = m->Start(Context::Background(), std::string(kRoom) + "?from=share", "OD", "", 0s, "");
  EXPECT_TRUE(other) << other.error().Text();
  EXPECT_EQ(m->ActiveCount(), 2);

  // Once stopped the room is free again.
  ASSERT_TRUE(m->Stop(s->ID()));
  ASSERT_TRUE(Eventually([&] { return Ended(s) && m->ActiveCount() == 1; }));
  EXPECT_TRUE(m->Start(Context::Background(), kRoom, "OD", "", 0s, ""));
}

TEST_F(RecordManagerTest, ARoomBeingResolvedIsBusyWithoutAnID) {
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  Step held;
  held.block = true;
  FakeResolver r(server.URL(), {held});
  auto m = NewManager(r);
  auto pending = std::async(std::launch::async, [&] { return m->Start(Context::Background(), kRoom, "OD", "", 0s, ""); });
  ASSERT_TRUE(r.WaitBlocked());
  auto busy = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Text(), "该房间已有进行中的录制任务: ");
  r.Release();
  EXPECT_TRUE(pending.get());
}

// Stopping everything (the program is exiting) refuses new starts, and waits for a start that
// was already resolving: it ends refused instead of leaving a recording nobody stops.
TEST_F(RecordManagerTest, StopAllRefusesStartsAndWaitsForThoseInProgress) {
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  Step held;
  held.block = true;
  // Probes before StopAll has begun find the room offline: they start nothing.
  FakeResolver r(server.URL(), {held, {Step::Offline}});
  auto m = NewManager(r);
  std::future<Result<Started>> pending;
  std::future<void> stopping;
  struct Unblock {
    FakeResolver& r;
    ~Unblock() { r.Release(); }  // before the futures wait, whatever fails
  } unblock{r};
  pending = std::async(std::launch::async, [&] { return m->Start(Context::Background(), kRoom, "OD", "", 0s, ""); });
  ASSERT_TRUE(r.WaitBlocked());
  stopping = std::async(std::launch::async, [&] { m->StopAll(20s); });
  ASSERT_TRUE(Eventually([&] {
    auto other = m->Start(Context::Background(), "https://live.douyin.com/456", "OD", "", 0s, "");
    return !other && other.error() == ErrShuttingDown;
  }));
  const std::size_t calls = r.Calls().size();
  EXPECT_FALSE(m->Start(Context::Background(), "https://live.douyin.com/789", "OD", "", 0s, ""));
  EXPECT_EQ(r.Calls().size(), calls);  // refused before resolving
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout) << "StopAll returned while a start was resolving";
  r.Release();
  auto got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error() == ErrShuttingDown) << got.error().Text();
  stopping.get();
  EXPECT_EQ(m->ActiveCount(), 0);
  EXPECT_TRUE(m->List().empty());
}

TEST_F(RecordManagerTest, ConcurrencyLimit) {
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  FakeResolver r(server.URL(), {{}});
  auto m = NewManager(r, 2);
  auto start = [&](int n) { return m->Start(Context::Background(), fmt::format("{}{}", kRoom, n), "OD", "", 0s, ""); };
  ASSERT_TRUE(start(1));
  ASSERT_TRUE(start(2));
  auto third = start(3);
  ASSERT_FALSE(third);
  EXPECT_TRUE(Is(third.error(), ErrLimitReached));
  EXPECT_EQ(third.error().Text(), "录制并发数已达上限（当前上限 2），请先停止部分录制任务");
  EXPECT_EQ(r.Calls().size(), 2u);  // refused before resolving
  // No reservation was left behind: a raised limit admits the same room at once.
  m->SetMaxConcurrent(3);
  EXPECT_TRUE(start(3));
  EXPECT_FALSE(start(4));
  m->SetMaxConcurrent(0);  // unlimited
  EXPECT_TRUE(start(4));
  EXPECT_EQ(m->ActiveCount(), 4);
  EXPECT_EQ(m->MaxConcurrent(), 0);
}

TEST_F(RecordManagerTest, FailedStartsGiveBackSlotAndRoom) {
  const Error upstream = Error::New("解析失败");
  struct Case {
    const char* name;
    std::string url;
    Step step;
    std::string want;
  };
  const Case cases[] = {
      {"blank", "   ", {}, "url 不能为空"},
      {"offline", kRoom, {Step::Offline}, "主播当前未开播，无法开始录制"},
      {"resolver_error", kRoom, {Step::Error, "获取直播间信息失败: 超时"}, "获取直播间信息失败: 超时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver r("http://127.0.0.1:1/x.flv", {c.step});
    auto m = NewManager(r, 1);
    auto s = m->Start(Context::Background(), c.url, "OD", "", 0s, "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
    EXPECT_EQ(m->ActiveCount(), 0);
    EXPECT_TRUE(m->List().empty());
  }
  // The not-live error is the shared value; the room can be started again right away.
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  FakeResolver r(server.URL(), {{Step::Offline}, {}});
  auto m = NewManager(r, 1);
  auto off = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error() == ErrNotLive);
  EXPECT_TRUE(m->Start(Context::Background(), kRoom, "OD", "", 0s, ""));
}

TEST_F(RecordManagerTest, StreamEndThenOfflineKeepsEverySegment) {
  FakeFlvServer server(Media());
  // Start, one successful re-resolution, then the room is offline.
  FakeResolver r(server.URL(), {{}, {}, {Step::Offline}});
  auto m = NewManager(r);
  auto started = m->Start(Context::Background(), kRoom, "", "cookie=1", 0s, "");
  ASSERT_TRUE(started) << started.error().Text();
  const SessionPtr s = started->Session;
  EXPECT_EQ(started->Stream.RecordURL, server.URL());
  ASSERT_TRUE(Eventually([&] { return Ended(s); }));
  ASSERT_TRUE(Eventually([&] { return m->ActiveCount() == 0; }));

  SessionData d = s->Data();
  EXPECT_EQ(d.Status, "offline");
  ASSERT_TRUE(d.EndTime);
  EXPECT_EQ(d.LastError, "EOF");
  EXPECT_TRUE(d.CurrentSegment.empty());
  EXPECT_EQ(d.CurrentBytes, 0);
  ASSERT_EQ(d.Segments.size(), 2u);
  const std::string first = SegmentRelPath("douyin", "主播", "标题", s->StartTime(), 0);
  EXPECT_EQ(d.Segments[0].Name, first);
  EXPECT_EQ(d.Segments[1].Name, SegmentRelPath("douyin", "主播", "标题", s->StartTime(), 1));
  EXPECT_TRUE(d.Segments[1].Name.ends_with("_seg002.flv"));
  std::int64_t sum = 0;
  for (const auto& seg : d.Segments) {
    // Each connection's file holds the whole stream: every audio and video tag, unchanged
    // (it starts at 0 on a key frame), after the recorder's own metadata and the headers.
    const std::string bytes = fakes::ReadFileBytes(root_ / seg.Name);
    EXPECT_EQ(seg.Size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(MediaTags(bytes), MediaTags(Media()));
    auto walk = fakes::WalkFLV(bytes);
    ASSERT_FALSE(walk.tags.empty());
    EXPECT_EQ(walk.tags[0].type, 18);
    EXPECT_EQ(walk.tags[0].bytes.size(), kMetaBodySize + kTagOverhead);
    ASSERT_TRUE(seg.EndedAt);
    EXPECT_LE(seg.StartedAt, *seg.EndedAt);
    sum += seg.Size;
  }
  EXPECT_EQ(d.Bytes, sum);
  // Every resolution used the session's URL, quality and cookies; the request carried the
  // stream's headers.
  for (const auto& call : r.Calls()) {
    EXPECT_EQ(call.url, kRoom);
    EXPECT_EQ(call.cookies, "cookie=1");
  }
  EXPECT_EQ(server.Requests().at(0).Header("Referer"), "https://room/");
  // The room is free again (the resolver now answers offline).
  EXPECT_TRUE(m->Start(Context::Background(), kRoom, "", "", 0s, "").error() == ErrNotLive);
}

TEST_F(RecordManagerTest, RollOverAndReconnectionNumberTheSegments) {
  FlvServeOptions o;
  o.bytes_per_second = static_cast<std::int64_t>(Media().size()) * 2 / 3;  // about 1.5 s per connection
  o.chunk_size = 4096;
  FakeFlvServer server(Media(), "/live/stream.flv", o);
  FakeResolver r(server.URL(), {{}, {}, {Step::Offline}});
  auto m = NewManager(r);
  auto started = m->Start(Context::Background(), kRoom, "OD", "", 400ms, "");
  ASSERT_TRUE(started) << started.error().Text();
  const SessionPtr s = started->Session;
  EXPECT_EQ(s->SegmentDuration(), 400ms);

  // While the first connection runs, the finished roll-over files count only in Bytes.
  ASSERT_TRUE(Eventually([&] { return s->CurrentSegmentView() && s->CurrentSegmentView()->Rel.ends_with("_seg002.flv"); }));
  EXPECT_TRUE(s->View().Segments.empty());
  EXPECT_GT(s->Data().Bytes, 0);

  ASSERT_TRUE(Eventually([&] { return Ended(s); }));
  SessionData d = s->Data();
  EXPECT_EQ(d.Status, "offline");
  ASSERT_GE(d.Segments.size(), 4u);  // at least two files per connection
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < d.Segments.size(); ++i) {
    SCOPED_TRACE(d.Segments[i].Name);
    EXPECT_EQ(d.Segments[i].Name, SegmentRelPath("douyin", "主播", "标题", s->StartTime(), static_cast<int>(i)));
    EXPECT_EQ(d.Segments[i].Size, static_cast<std::int64_t>(std::filesystem::file_size(root_ / d.Segments[i].Name)));
    auto probe = fakes::ProbeFLV(root_ / d.Segments[i].Name);
    EXPECT_TRUE(probe.ok) << probe.message;
    sum += d.Segments[i].Size;
  }
  EXPECT_EQ(d.Bytes, sum);
}

TEST_F(RecordManagerTest, AFailureBeforeTheFirstByteLeavesNoFileButUsesTheIndex) {
  FlvServeOptions refused;
  refused.status = 404;
  FakeFlvServer server(Media(), "/live/stream.flv", refused);
  Step heal;
  heal.before = [&] { server.SetOptions({}); };
  FakeResolver r(server.URL(), {{}, heal, {Step::Offline}});
  auto m = NewManager(r);
  auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_TRUE(started);
  const SessionPtr s = started->Session;
  ASSERT_TRUE(Eventually([&] { return Ended(s); }));
  SessionData d = s->Data();
  ASSERT_EQ(d.Segments.size(), 1u);
  EXPECT_TRUE(d.Segments[0].Name.ends_with("_seg002.flv")) << d.Segments[0].Name;
  EXPECT_FALSE(std::filesystem::exists(root_ / SegmentRelPath("douyin", "主播", "标题", s->StartTime(), 0)));
  EXPECT_EQ(d.LastError, "EOF");  // the last pull's error
}

TEST_F(RecordManagerTest, EndStates) {
  FlvServeOptions refused;
  refused.status = 503;
  FakeFlvServer server(Media(), "/live/stream.flv", refused);
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string status, last_error;
    std::size_t resolutions;
  };
  const Step live, offline{Step::Offline}, error{Step::Error, "网络错误"}, fault{Step::Throw, "boom"};
  // Each script ends with an offline answer for the final check that the room is free.
  std::vector<Step> limit_script(31, live);
  limit_script.push_back(offline);
  const Case cases[] = {
      {"reconnection_limit", limit_script, "failed", "已达最大分段重连次数 30，停止录制", 31},
      {"re_resolution_fails", {live, error, error, error, offline}, "failed", "重新获取流地址失败: 连续 3 次重新解析失败", 4},
      {"offline", {live, offline}, "offline", "拉流失败: HTTP 503", 2},
      {"fault", {live, fault, offline}, "failed", "recorder panic: boom", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver r(server.URL(), c.script);
    auto m = NewManager(r, 1);
    auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
    ASSERT_TRUE(started);
    const SessionPtr s = started->Session;
    ASSERT_TRUE(Eventually([&] { return Ended(s) && m->ActiveCount() == 0; }));
    SessionData d = s->Data();
    EXPECT_EQ(d.Status, c.status);
    EXPECT_EQ(d.LastError, c.last_error);
    EXPECT_TRUE(d.EndTime);
    EXPECT_TRUE(d.Segments.empty());
    EXPECT_EQ(r.Calls().size(), c.resolutions);
    // Slot and room are free again.
    EXPECT_TRUE(m->Start(Context::Background(), kRoom, "OD", "", 0s, "").error() == ErrNotLive);
  }
  EXPECT_GE(server.Connections(), 31 + 1 + 1 + 1);
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "douyin" / "主播"));  // empty segments are deleted
}

TEST_F(RecordManagerTest, StatusWhileReconnecting) {
  FakeFlvServer server(Media());
  std::vector<SessionData> seen;
  std::unique_ptr<Manager> m;
  Step look;
  look.before = [&] { seen.push_back(m->List().at(0)->Data()); };
  Step off = look;
  off.kind = Step::Offline;
  FakeResolver r(server.URL(), {{}, look, off});
  m = NewManager(r);
  auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_TRUE(started);
  ASSERT_TRUE(Eventually([&] { return Ended(started->Session); }));
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& d : seen) {
    EXPECT_EQ(d.Status, "reconnecting");
    EXPECT_EQ(d.LastError, "EOF");
    EXPECT_TRUE(d.CurrentSegment.empty());
  }
  EXPECT_EQ(seen[0].Segments.size(), 1u);
}

// An upstream that sends the FLV header and then nothing: the read time-out ends the pull with
// "上游无数据", the session says it is reconnecting for the whole pause (the list shows it), and
// the usual reconnection runs.
TEST_F(RecordManagerTest, ASilentUpstreamReconnectsWithNoData) {
  FlvServeOptions header_only;
  header_only.stall_after = 13;
  FakeFlvServer server(Media(), "/live/stream.flv", header_only);

  // A long pause: the session is caught waiting in it.
  {
    FakeResolver r(server.URL(), {{}});
    ManagerOptions o = testing::FastOptions();
    o.ReadTimeout = 200ms;
    o.ReconnectDelay = 1h;
    o.ReconnectBackoff.clear();
    auto m = NewManager(r, 0, o);
    auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
    ASSERT_TRUE(started) << started.error().Text();
    const SessionPtr s = started->Session;
    ASSERT_TRUE(Eventually([&] { return s->Data().LastError == "上游无数据"; }));
    const json::value listed = m->List().at(0)->ToJSON();
    EXPECT_EQ(listed.at("status").as_string(), "reconnecting");
    EXPECT_EQ(listed.at("last_error").as_string(), "上游无数据");
    EXPECT_FALSE(listed.as_object().contains("current_segment"));
    EXPECT_TRUE(s->IsActive());
    EXPECT_EQ(r.Calls().size(), 1u);  // still in the pause, not yet resolving again
    ASSERT_TRUE(m->Stop(s->ID()));
    ASSERT_TRUE(Eventually([&] { return Ended(s); }));
    EXPECT_EQ(s->Data().Status, "stopped");
  }

  // A short pause: the room is resolved again and pulled again, until it goes offline.
  std::vector<SessionData> seen;
  std::unique_ptr<Manager> m;
  Step look;
  look.before = [&] { seen.push_back(m->List().at(0)->Data()); };
  Step off = look;
  off.kind = Step::Offline;
  FakeResolver r(server.URL(), {{}, look, off});
  ManagerOptions o = testing::FastOptions();
  o.ReadTimeout = 200ms;
  m = NewManager(r, 0, o);
  const int connections_before = server.Connections();
  auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(Eventually([&] { return Ended(started->Session); }));
  EXPECT_EQ(started->Session->Data().Status, "offline");
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& d : seen) {
    EXPECT_EQ(d.Status, "reconnecting");
    EXPECT_EQ(d.LastError, "上游无数据");
  }
  EXPECT_EQ(server.Connections() - connections_before, 2);
}

TEST_F(RecordManagerTest, StopIsPromptAndIdempotent) {
  FlvServeOptions o;
  o.stall_after = static_cast<std::int64_t>(Media().size() / 2);
  FakeFlvServer server(Media(), "/live/stream.flv", o);
  FakeResolver r(server.URL(), {{}});
  auto m = NewManager(r);
  auto started = m->Start(Context::Background(), kRoom, "OD", "", 0s, "");
  ASSERT_TRUE(started);
  const SessionPtr s = started->Session;
  ASSERT_TRUE(Eventually([&] { return s->Data().CurrentBytes > 13; }));
  auto current = s->CurrentSegmentView();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Rel, SegmentRelPath("douyin", "主播", "标题", s->StartTime(), 0));

  auto stopped = m->Stop(s->ID());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, s);
  ASSERT_TRUE(Eventually([&] { return Ended(s) && m->ActiveCount() == 0; }));
  SessionData d = s->Data();
  EXPECT_EQ(d.Status, "stopped");
  EXPECT_TRUE(d.LastError.empty());
  ASSERT_EQ(d.Segments.size(), 1u);
  EXPECT_GT(d.Segments[0].Size, 13);
  EXPECT_EQ(d.Bytes, d.Segments[0].Size);
  // The file holds complete tags only.
  auto walk = fakes::WalkFLV(fakes::ReadFileBytes(root_ / d.Segments[0].Name));
  EXPECT_EQ(walk.rest, 0u);

  // Stopping again, or an ended session, changes nothing.
  auto again = m->Stop(s->ID());
  ASSERT_TRUE(again);
  EXPECT_EQ(s->Data().EndTime, d.EndTime);
  EXPECT_TRUE(m->Stop("nope").error() == ErrSessionNotFound);
  EXPECT_TRUE(m->Get("nope").error() == ErrSessionNotFound);
  EXPECT_EQ(r.Calls().size(), 1u);
}

TEST_F(RecordManagerTest, ListsNewestFirst) {
  FakeFlvServer server(Media(), "/live/stream.flv", Silent());
  FakeResolver r(server.URL(), {{}});
  auto m = NewManager(r);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto s = m->Start(Context::Background(), fmt::format("{}{}", kRoom, i), "OD", "", 0s, "");
    ASSERT_TRUE(s);
    ids.push_back(s->Session->ID());
    std::this_thread::sleep_for(2ms);  // distinct start times
  }
  auto list = m->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->ID(), ids[2]);
  EXPECT_EQ(list[2]->ID(), ids[0]);
}

TEST(RecordSegmentDurationTest, Normalisation) {
  struct Case {
    std::chrono::nanoseconds in, want;
  };
  const Case cases[] = {{0s, 1h}, {-5min, 1h}, {1ns, 1min}, {30s, 1min}, {1min, 1min}, {90s, 90s}, {48h, 48h}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeSegmentDuration(c.in), c.want) << c.in.count();
}

}  // namespace
}  // namespace skyvane::recorder
