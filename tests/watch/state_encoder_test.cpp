// The streamed state file against the document it replaces: for views that exercise every
// omission rule, escape and empty container, the bytes must be those of ToJSON(view) plus
// `cookies`, encoded with two-space indentation, in every kind of local zone.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/scoped_tz.hpp"
#include "watch/state_encoder.hpp"

namespace skyvane::watch {
namespace {

using namespace std::chrono_literals;

// The document-based encoding the state file used to be written with.
std::string DocumentEncoding(const std::vector<StoredTask>& tasks) {
  json::array arr;
  for (const auto& t : tasks) {
    json::object o = ToJSON(t.view);
    if (!t.cookies.empty()) o["cookies"] = t.cookies;
    arr.push_back(std::move(o));
  }
  return json::Encode(arr, "  ");
}

// Text that needs every kind of escape: quotes, backslash, control characters, the HTML
// characters, U+2028/U+2029, invalid UTF-8, and plain non-ASCII around them.
const std::string kNasty = "主播 \"a\"\\b\x01\x1f\t\n\r <x> & y\u2028z\u2029 \xff\xc3 é😀 end";

danmaku::DanmakuEvent FullEvent() {
  danmaku::DanmakuEvent e;
  e.Type = "gift";
  e.Method = "WebcastGiftMessage";
  e.User = kNasty;
  e.UserID = "42";
  e.Avatar = "https://a/x.png?a=1&b=2";
  e.Level = -3;
  e.PayLevel = 18446744073709551615ull;
  e.Gender = 2;
  e.FansClubName = "club";
  e.FansClubLevel = 7;
  e.NobleLevel = 4;
  e.NobleName = "duke";
  e.VipLevel = 5;
  e.DisplayID = "d1";
  e.SecUID = "s1";
  e.Signature = "sig";
  e.Region = "杭州";
  e.Verified = "v";
  e.Following = 8;
  e.Followers = 9;
  e.Content = kNasty;
  e.GiftName = "rose";
  e.Count = 10;
  e.Room = {"r1", "anchor", "title", "ra"};
  e.Message = "m";
  e.TS = 1714566600;
  return e;
}

std::vector<StoredTask> Tasks() {
  const SysTime t0 = SysTime(1714566600s) + 123456789ns;
  std::vector<StoredTask> tasks;

  // Zero values everywhere: every optional member left out, every container empty.
  tasks.push_back({View{}, ""});

  // Every optional member present, every string hard to escape.
  View full;
  full.ID = "0123456789ab";
  full.RoomURL = "https://live.example/1?a=1&b=<2>";
  full.Source = "douyin";
  full.Quality = "OD";
  full.Record = full.Danmaku = full.Enabled = full.IsLive = true;
  full.Recording = full.RecordSuppressed = full.DanmakuActive = true;
  full.Interval = 30;
  full.SegmentMinutes = 60;
  full.Status = "live";
  full.AnchorName = kNasty;
  full.Title = kNasty;
  // Long ASCII runs with escapes at every position within an 8-byte word.
  full.Cover = "https://img.example/c.jpg?x=\"quoted\"&y=\\p\\\x7f.\x1f" "0123456<7>&\x01";
  full.CreatedAt = t0;
  full.UpdatedAt = t0 + 1500ms;
  full.LastCheckAt = t0 + 1s;
  full.CheckCount = 9007199254740993;
  full.LiveCount = -1;
  full.LastLiveAt = t0 + 2s;
  full.FailStreak = 3;
  full.LastError = kNasty;
  full.RecordSessionID = "sess";
  full.DanmakuFile = "douyin/主播/[20240501-200000][主播].jsonl";
  full.DanmakuStats = {{"chat", 5}, {"gift", 0}, {kNasty, -2}};
  full.DanmakuRecent = {FullEvent(), danmaku::DanmakuEvent{.Type = "chat", .Content = "hi"}};
  Product p{.SessionID = "s1", .StartedAt = t0, .EndedAt = t0 + 3600s};
  p.Segments.push_back({"douyin/主播/[a][b]_001.flv", "douyin/主播/[a][b]_001.mp4", 512 << 20, t0, t0 + 60s,
                        "failed", "job1", kNasty, 300 << 20});
  p.Segments.push_back({"r/b.flv", "", 0, SysTime{}, std::nullopt, "waiting", "", "", 0});
  full.Products = {p, Product{.SessionID = "s2"}};
  full.DanmakuArchives = {{"a.jsonl", t0}, {kNasty, SysTime(-1500ms)}};
  tasks.push_back({full, "sessionid=abc; <x>&\"y\""});

  // Present but empty containers inside a product list, and cookies alone.
  View sparse;
  sparse.ID = "sparse";
  sparse.CreatedAt = t0 - 86400s * 365 * 60;  // before 1970
  sparse.Products = {Product{.SessionID = "", .StartedAt = t0 + 1ns}};
  tasks.push_back({sparse, "c=1"});
  return tasks;
}

TEST(WatchStateEncoder, MatchesDocumentEncodingByteForByte) {
  const auto tasks = Tasks();
  for (const char* tz : {"UTC", "Asia/Shanghai", "America/St_Johns"}) {
    testsupport::ScopedTZ scoped(tz);
    const std::string got = EncodeStateFile(tasks);
    EXPECT_EQ(got, DocumentEncoding(tasks)) << tz;
    // Readers rely on the HTML-safe form: the raw characters never appear.
    for (std::string_view raw : {"<", ">", "&", "\u2028", "\u2029"}) EXPECT_EQ(got.find(raw), std::string::npos) << raw;
  }
  EXPECT_EQ(EncodeStateFile({}), "[]");
}

TEST(WatchStateEncoder, ReadsBackAsTheSameTasks) {
  const auto tasks = Tasks();
  const std::string text = EncodeStateFile(tasks);
  auto doc = json::Decode(text);
  ASSERT_TRUE(doc && doc->is_array()) << text;
  ASSERT_EQ(doc->as_array().size(), tasks.size());
  std::vector<StoredTask> back;
  for (const auto& entry : doc->as_array()) {
    auto t = FromStateJSON(entry);
    ASSERT_TRUE(t);
    back.push_back(std::move(*t));
  }
  // Invalid UTF-8 became U+FFFD on the way out, so the second encoding is the fixed point.
  const std::string again = EncodeStateFile(back);
  auto back_doc = json::Decode(again);
  ASSERT_TRUE(back_doc);
  EXPECT_EQ(*back_doc, *doc);
  EXPECT_EQ(back[1].cookies, tasks[1].cookies);
  EXPECT_EQ(back[1].view.LastCheckAt, tasks[1].view.LastCheckAt);
  EXPECT_EQ(back[1].view.DanmakuRecent.size(), 2u);
  EXPECT_EQ(back[1].view.Products[0].Segments[0].OutputSize, 300 << 20);
  EXPECT_FALSE(back[0].view.LastCheckAt.has_value());
}

}  // namespace
}  // namespace skyvane::watch
