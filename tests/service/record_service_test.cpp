// The recording service: the registry resolver's messages and kinds, the error mapping of
// Start, the watch-stop hook, and the session snapshot the watch manager reads.
#include "service/record_service.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/manager_test_support.hpp"
#include "support/test_server.hpp"

namespace skyvane::service {
namespace {

using recorder::testing::Eventually;
using recorder::testing::FakeResolver;
using Step = FakeResolver::Step;

// A registry with one platform whose room state and failures the test sets.
struct FakeRegistry {
  // Live and not a replay by default, so a test flips just the flag it needs.
  recorder::RoomInfo room{"主播", "标题", true, false, ""};
  // Empty means the call succeeds. When set, the text becomes the whole error of the matching
  // operation, with no kind given here, so a kind seen by a test was added by the code under test.
  std::optional<std::string> room_error, stream_error;
  // Tests that really record replace this with the address of their fake server.
  std::string stream_url = "http://127.0.0.1:1/x.flv";
  // The quality of each stream request, in order. It is noted before stream_error is looked at, so
  // requests that fail are here too.
  std::vector<std::string> qualities;

  // The returned function and the operations it hands out keep a pointer to this object, so the
  // registry must stay in place for as long as a resolver or service uses them. In return, a field
  // changed after the service is built takes effect at the next call.
  LiveMatchFunc Match() {
    return [this](const std::string& url) -> Result<LiveParserOps> {
      if (url.find("douyin.com") == std::string::npos) return Fail(Error::New("无法识别的直播地址: " + url));
      LiveParserOps ops;
      ops.Platform = "douyin";
      ops.GetRoomInfo = [this](const Context&, const std::string&, const std::string&) -> Result<recorder::RoomInfo> {
        // An error wins over the room state: a test that already set IsLive to false can still get
        // this failure.
        if (room_error) return Fail(Error::New(*room_error));
        return room;
      };
      ops.GetStreamURL = [this](const Context&, const std::string&, const std::string& q,
                                const std::string&) -> Result<recorder::StreamInfo> {
        qualities.push_back(q);
        if (stream_error) return Fail(Error::New(*stream_error));
        return recorder::StreamInfo{stream_url, stream_url, q, {}};
      };
      return ops;
    };
  }
};

// Calls the resolver directly, without a service, to pin the prefix and kind it puts on each
// failing step. A room that is offline or a replay is no failure at this level: it resolves, but
// without a stream.
TEST(RecordRegistryResolverTest, MessagesAndKinds) {
  struct Case {
    const char* name;
    std::string url;
    std::function<void(FakeRegistry&)> setup;
    // The message is the resolver's prefix followed by the registry's own text, for example
    // "获取直播流地址失败: " and then "无可用流".
    std::string kind, message;  // empty kind: success
    // Whether the resolution must carry a stream. Read for successful cases only.
    bool stream;
  };
  const Case cases[] = {
      {"unsupported", "https://example.com/1", nullptr, "unsupported",
       "暂不支持该直播平台: 无法识别的直播地址: https://example.com/1", false},
      {"room_error", "https://live.douyin.com/1", [](FakeRegistry& r) { r.room_error = "抖音主播当前未开播（状态码 4）"; },
       "upstream", "获取直播间信息失败: 抖音主播当前未开播（状态码 4）", false},
      {"stream_error", "https://live.douyin.com/1", [](FakeRegistry& r) { r.stream_error = "无可用流"; }, "upstream",
       "获取直播流地址失败: 无可用流", false},
      {"offline", "https://live.douyin.com/1", [](FakeRegistry& r) { r.room.IsLive = false; }, "", "", false},
      {"replay", "https://live.douyin.com/1", [](FakeRegistry& r) { r.room.IsReplay = true; }, "", "", false},
      {"live", "https://live.douyin.com/1", nullptr, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each case, so the errors and flags one setup leaves behind cannot reach
    // the next.
    FakeRegistry reg;
    if (c.setup) c.setup(reg);
    auto r = RegistryResolver(reg.Match())(Context::Background(), c.url, "HD", "");
    if (c.kind.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Stream.has_value(), c.stream);
      EXPECT_EQ(r->Room.AnchorName, "主播");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Kind(), c.kind);
      EXPECT_EQ(r.error().Text(), c.message);
    }
  }
}

class RecordServiceTest : public ::testing::Test {
 protected:
  // Builds the shared stream up front: if that fails, the reason is shown here and the test body
  // does not run, so the tests can call SharedTestFLV() without an error argument.
  void SetUp() override {
    std::string err;
    ASSERT_FALSE(fakes::SharedTestFLV(&err).empty()) << err;
  }
  // With the default limit of 0 several recordings can run side by side, as the watch-stop test
  // needs. StartErrorsCarryKinds passes 1 to reach the cap.
  std::unique_ptr<RecordService> New(LiveMatchFunc match, std::int64_t limit = 0) {
    auto s = RecordService::NewRecordService((dir_.Path() / "records").string(), limit, std::move(match),
                                             recorder::testing::FastOptions());
    EXPECT_TRUE(s) << s.error().Text();
    return std::move(*s);
  }
  // Belongs to the fixture, so it outlives the services, which are locals of the test bodies.
  testsupport::TempDir dir_;
};

TEST_F(RecordServiceTest, StartErrorsCarryKinds) {
  fakes::FlvServeOptions silent;
  // The server goes quiet after 13 bytes, so the first recording stays active and keeps holding
  // its room and the only slot while the cases below run.
  silent.stall_after = 13;
  fakes::FakeFlvServer server(fakes::SharedTestFLV(), "/live/stream.flv", silent);
  FakeRegistry reg;
  reg.stream_url = server.URL();
  auto svc = New(reg.Match(), 1);

  // The spaces around the address do not make it another room: the "busy" case passes it without
  // them and is still refused.
  auto ok = svc->Start(Context::Background(), " https://live.douyin.com/1 ", "", "", 0, "");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ((*ok)->Source(), "douyin");
  EXPECT_EQ((*ok)->Quality(), "OD");  // blank quality asks for "OD"
  EXPECT_EQ(reg.qualities.back(), "OD");

  struct Case {
    const char* name;
    std::string url;
    std::function<void()> setup;
    std::string kind, message;
  };
  // The cases share one service and one registry, and their setups add up, so the order matters.
  // "busy" comes while the limit of 1 is reached as well, which shows that the message about the
  // room wins. "limit" then needs a different room. From "unsupported" on the cap is lifted, and
  // "room_error" runs with IsLive still false, which works because the fake reports the error
  // first.
  const Case cases[] = {
      {"blank", "  ", nullptr, "invalid_input", "url 不能为空"},
      {"busy", "https://live.douyin.com/1", nullptr, "invalid_input",
       "该房间已有进行中的录制任务: " + (*ok)->ID()},
      {"limit", "https://live.douyin.com/2", nullptr, "invalid_input",
       "录制并发数已达上限（当前上限 1），请先停止部分录制任务"},
      {"unsupported", "https://example.com/3", [&] { svc->SetMaxConcurrent(0); }, "unsupported",
       "暂不支持该直播平台: 无法识别的直播地址: https://example.com/3"},
      {"not_live", "https://live.douyin.com/4", [&] { reg.room.IsLive = false; }, "upstream",
       "主播当前未开播，无法开始录制"},
      {"room_error", "https://live.douyin.com/5", [&] { reg.room_error = "超时"; }, "upstream",
       "获取直播间信息失败: 超时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    auto r = svc->Start(Context::Background(), c.url, "OD", "", 0, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), c.kind);
    EXPECT_EQ(r.error().Text(), c.message);
  }
}

// Uses resolvers that bypass the registry, so no prefix or kind is added on the way and what is
// checked is the service's own mapping.
TEST_F(RecordServiceTest, PlainManagerErrorsBecomeInvalidInput) {
  // The manager's own "not live" is the upstream's state, whatever resolver answered it.
  auto svc = RecordService::WithResolver((dir_.Path() / "r").string(), 0,
                                         [](const Context&, const std::string&, const std::string&,
                                            const std::string&) -> Result<recorder::Resolution> {
                                           return recorder::Resolution{};  // a room that is not live
                                         });
  ASSERT_TRUE(svc);
  auto r = (*svc)->Start(Context::Background(), "https://x/1", "", "", 0, "");
  EXPECT_EQ(r.error().Kind(), "upstream");
  EXPECT_EQ(r.error().Text(), "主播当前未开播，无法开始录制");
  // A resolver error without a kind (not through the registry) is the caller's problem, even
  // when its words look like the manager's.
  auto lookalike = RecordService::WithResolver((dir_.Path() / "r1").string(), 0,
                                               [](const Context&, const std::string&, const std::string&,
                                                  const std::string&) -> Result<recorder::Resolution> {
                                                 return Fail(Error::New("主播未开播或已下播"));
                                               });
  ASSERT_TRUE(lookalike);
  auto r1 = (*lookalike)->Start(Context::Background(), "https://x/1", "", "", 0, "");
  EXPECT_EQ(r1.error().Kind(), "invalid_input");
  EXPECT_EQ(r1.error().Text(), "主播未开播或已下播");
  auto svc2 = RecordService::WithResolver((dir_.Path() / "r2").string(), 0,
                                          [](const Context&, const std::string&, const std::string&,
                                             const std::string&) -> Result<recorder::Resolution> {
                                            // The text must come out unchanged, since the
                                            // "获取直播间信息失败: " kind of prefix belongs to the registry
                                            // resolver.
                                            return Fail(Error::New("坏了"));
                                          });
  auto r2 = (*svc2)->Start(Context::Background(), "https://x/1", "", "", 0, "");
  EXPECT_EQ(r2.error().Kind(), "invalid_input");
  EXPECT_EQ(r2.error().Text(), "坏了");

  // The remaining calls never reach the resolver's answer. They check that an unknown task and
  // paths leading out of the records directory are also reported as invalid input.
  auto stop = (*svc2)->Stop(" nope ");
  EXPECT_EQ(stop.error().Kind(), "invalid_input");
  EXPECT_EQ(stop.error().Text(), "录制任务不存在");
  auto prefix = (*svc2)->ListVideos("..");
  EXPECT_EQ(prefix.error().Kind(), "invalid_input");
  EXPECT_EQ(prefix.error().Text(), "非法目录前缀");
  auto file = (*svc2)->ResolveFile("../x.flv");
  EXPECT_EQ(file.error().Kind(), "invalid_input");
  EXPECT_EQ(file.error().Text(), "文件不存在或路径非法: 非法文件路径");
}

TEST_F(RecordServiceTest, WatchStopHookAndSnapshot) {
  fakes::FlvServeOptions half;
  // Half the stream and then silence: there is enough data for a real segment, and the sessions
  // stay active until they are stopped.
  half.stall_after = static_cast<std::int64_t>(fakes::SharedTestFLV().size() / 2);
  fakes::FakeFlvServer server(fakes::SharedTestFLV(), "/live/stream.flv", half);
  FakeRegistry reg;
  reg.stream_url = server.URL();
  auto svc = New(reg.Match());
  std::vector<std::pair<std::string, std::string>> hooked;
  svc->SetWatchStopHook([&](const std::string& task, const std::string& id) { hooked.emplace_back(task, id); });

  // The last argument is the watch task's id. It is given with spaces, and the hook must receive
  // it as "w1".
  auto watched = svc->Start(Context::Background(), "https://live.douyin.com/w", "OD", "", 5, " w1 ");
  // An empty task id marks a recording that no watch task started, so stopping it must not call
  // the hook.
  auto manual = svc->Start(Context::Background(), "https://live.douyin.com/m", "OD", "", 5, "");
  ASSERT_TRUE(watched && manual);
  EXPECT_EQ((*watched)->SegmentDuration(), std::chrono::minutes(5));

  // Starting returns before data is sure to have arrived, so wait until the current file has grown
  // before looking at the snapshot.
  ASSERT_TRUE(Eventually([&] { return (*watched)->Data().CurrentBytes > 13; }));
  auto snap = svc->SessionSnapshot((*watched)->ID());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Status, "recording");
  // Finished files only. The one being written is reported apart, as Current.
  EXPECT_TRUE(snap->Segments.empty());
  ASSERT_TRUE(snap->Current);
  EXPECT_EQ(snap->Current->Rel, (*watched)->Data().CurrentSegment);
  EXPECT_GT(snap->Current->Size, 13);
  EXPECT_FALSE(svc->SessionSnapshot("nope"));

  ASSERT_TRUE(svc->Stop((*manual)->ID()));
  ASSERT_TRUE(svc->Stop((*watched)->ID()));
  // Wait for the session to end, so that the next Stop meets one that is already over.
  ASSERT_TRUE(Eventually([&] { return !(*watched)->IsActive(); }));
  ASSERT_TRUE(svc->Stop((*watched)->ID()));  // ended: the hook still hears of it
  // Three stops succeeded but two are recorded: the manual one is missing, and the watched session
  // appears once for the stop while running and once for the stop after its end.
  EXPECT_EQ(hooked, (std::vector<std::pair<std::string, std::string>>{{"w1", (*watched)->ID()},
                                                                       {"w1", (*watched)->ID()}}));

  // An ended session can still be read. Its file has moved from Current to Segments and now has an
  // end time.
  snap = svc->SessionSnapshot((*watched)->ID());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Status, "stopped");
  EXPECT_TRUE(snap->EndTime);
  EXPECT_FALSE(snap->Current);
  ASSERT_EQ(snap->Segments.size(), 1u);
  // The path is built from the fake registry's platform and anchor name, "douyin" and "主播".
  EXPECT_TRUE(snap->Segments[0].Rel.starts_with("douyin/主播/["));
  EXPECT_TRUE(snap->Segments[0].EndedAt);
  EXPECT_TRUE(Eventually([&] { return svc->ActiveCount() == 0; }));  // slots return as the tasks end
}

}  // namespace
}  // namespace skyvane::service
