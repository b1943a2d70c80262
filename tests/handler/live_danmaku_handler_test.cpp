// The danmaku archive endpoints over HTTP: listing, filtered paging with the shared error
// mapping, and downloads.
#include <gtest/gtest.h>

#include <fstream>

#include "danmaku/event.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
namespace fs = std::filesystem;

namespace {

// Exercises the danmaku archive routes against a real application whose archive directory the
// fixture fills on disk. Its setup starts the app first, then writes one recording of twelve
// events plus a broken line, and a second, empty recording. The tests send requests through the
// server and unwrap the data part of the JSON envelope, or compare status, code and message for
// refusals. Archive names hold brackets and Chinese characters, so most requests percent-encode
// them byte by byte but keep the slashes that separate the folders.
std::string EscapeKeepingSlashes(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

class LiveDanmakuEndpoints : public AppServerTest {
 protected:
  // With i from 0 to 11, gifts fall on 0, 3, 6 and 9, which leaves eight chats. Event 4 is a chat
  // and the only one containing "hello". The counts expected in the history test come from this
  // pattern, so changing it means recomputing them.
  void SetUp() override {
    StartApp();
    std::string text;
    for (int i = 0; i < 12; ++i) {
      danmaku::DanmakuEvent e;
      e.Type = i % 3 == 0 ? "gift" : "chat";
      e.User = "u" + std::to_string(i);
      e.Content = i == 4 ? "<b>hello</b>" : "text";
      e.PayLevel = static_cast<std::uint64_t>(i);
      e.Room = {"r1", "主播", "title", ""};
      e.TS = 1700000000 + i;
      text += danmaku::EncodeEvent(e) + "\n";
    }
    // The undecodable last line must not count as an event: the history test still expects a total
    // of 12.
    Write(kFile, text + "{broken\n");
    Write("douyin/b/[20240502-080000][b].jsonl", "");
  }
  // The temporary stream is closed at the end of its statement, so the bytes are on disk before a
  // request reads them. Binary mode keeps the newlines unchanged for the download comparison.
  void Write(const std::string& rel, const std::string& text) {
    fs::path p = dir_.Path() / "danmaku" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A function that returns a value cannot use the ASSERT macros, so a bad response is recorded as
  // a failure and yields an empty object. The caller's next at() then throws, which ends the test.
  json::object Data(const std::optional<HttpResponse>& r) {
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    auto v = r->Json();
    if (!v.is_object() || !v.get_object().contains("data")) return {};
    return v.get_object().at("data").as_object();
  }
  static constexpr const char* kFile = "douyin/主播/[20240501-203000][主播].jsonl";
};


}  // namespace

TEST_F(LiveDanmakuEndpoints, SessionsListAndFilterByRoom) {
  // A limit that is not a number is tolerated and still lists both recordings.
  auto all = Data(Do("GET", "/api/v1/live/danmaku/sessions?limit=x"));
  EXPECT_EQ(all.at("total").as_int64(), 2);
  EXPECT_EQ(all.at("room").as_string(), "");
  auto first = all.at("sessions").as_array()[0].as_object();
  EXPECT_EQ(first.at("file").as_string(), "douyin/b/[20240502-080000][b].jsonl");
  EXPECT_EQ(first.at("source").as_string(), "douyin");
  EXPECT_TRUE(first.contains("mod_time"));

  // The spaces around r1 are trimmed before matching. The empty recording has no event to take a
  // room from, so only one session remains.
  auto by_room = Data(Do("GET", "/api/v1/live/danmaku/sessions?room=%20r1%20&limit=1"));
  EXPECT_EQ(by_room.at("total").as_int64(), 1);
  EXPECT_EQ(by_room.at("room").as_string(), "r1");
  auto s = by_room.at("sessions").as_array()[0].as_object();
  EXPECT_EQ(s.at("room_id").as_string(), "r1");
  EXPECT_EQ(s.at("title").as_string(), "title");
  // This is the TS of event 0, not the time written in the file name.
  EXPECT_EQ(s.at("started_at").as_int64(), 1700000000);
}

TEST_F(LiveDanmakuEndpoints, HistoryPagesWithFilters) {
  std::string base = "/api/v1/live/danmaku/history?file=" + EscapeKeepingSlashes(kFile);
  // Out-of-range paging is clamped, not refused: offset -3 becomes 0 and limit 99999 becomes 5000.
  // The type list accepts blanks, capitals and empty items. Seeded pay levels end at 11, so
  // nothing matches, while total still counts the events before filtering.
  auto d = Data(Do("GET", base + "&type=chat,%20GIFT,,&limit=99999&offset=-3&min_pay_level=20000"));
  EXPECT_EQ(d.at("file").as_string(), kFile);
  EXPECT_EQ(d.at("total").as_int64(), 12);
  EXPECT_EQ(d.at("matched").as_int64(), 0);  // nobody reaches pay level 10000
  EXPECT_EQ(d.at("offset").as_int64(), 0);
  EXPECT_EQ(d.at("limit").as_int64(), 5000);
  EXPECT_TRUE(d.at("events").as_array().empty());

  // A limit of 0 selects the default of 500, and the trimmed keyword is found inside the content
  // of event 4.
  d = Data(Do("GET", base + "&type=chat&keyword=%20hello%20&limit=0"));
  EXPECT_EQ(d.at("matched").as_int64(), 1);
  EXPECT_EQ(d.at("limit").as_int64(), 500);
  ASSERT_EQ(d.at("events").as_array().size(), 1u);
  EXPECT_EQ(d.at("events").as_array()[0].at("user").as_string(), "u4");

  // `id` stands in for `file`; offset past the end leaves the page empty.
  auto r = Do("GET", "/api/v1/live/danmaku/history?file=%20&id=" + EscapeKeepingSlashes(kFile) + "&type=gift&offset=1000");
  d = Data(r);
  // The four gifts are counted even though the offset skips past them.
  EXPECT_EQ(d.at("matched").as_int64(), 4);
  EXPECT_TRUE(d.at("events").as_array().empty());
  EXPECT_NE(r->body.find("\"events\":[]"), std::string::npos);

  // No seeded event sets a fans club, so 0 shows the capitalised TRUE was honoured; an ignored
  // filter would match all 12.
  d = Data(Do("GET", base + "&fans_club=TRUE"));
  EXPECT_EQ(d.at("matched").as_int64(), 0);
}

TEST_F(LiveDanmakuEndpoints, SharedErrorMapping) {
  const std::string accepted =
      "弹幕筛选参数非法：type 仅支持 chat/gift/like/member/follow/super_chat/guard/other/status/system/error";
  for (std::string route : {"history", "download"}) {
    std::string base = "/api/v1/live/danmaku/" + route;
    ExpectError(Do("GET", base + "?file=%20&id="), 400, 4000, "file 参数不能为空");
    // A path that climbs out of the archive, a folder and an absent file all get the same answer,
    // so the reply does not tell them apart.
    ExpectError(Do("GET", base + "?file=../x.jsonl"), 404, 4040, "弹幕记录不存在或已被清理");
    ExpectError(Do("GET", base + "?file=douyin/b"), 404, 4040, "弹幕记录不存在或已被清理");
    ExpectError(Do("GET", base + "?id=douyin/none.jsonl"), 404, 4040, "弹幕记录不存在或已被清理");
  }
  // One unknown type refuses the whole request, although chat is valid and the file exists.
  ExpectError(Do("GET", "/api/v1/live/danmaku/history?file=" + EscapeKeepingSlashes(kFile) + "&type=chat,danmu"), 400, 4000,
              accepted);
}

TEST_F(LiveDanmakuEndpoints, DownloadIsAnAttachment) {
  auto r = Do("GET", "/api/v1/live/danmaku/download?file=" + EscapeKeepingSlashes(kFile));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "application/x-ndjson; charset=utf-8");
  // A name outside ASCII is sent in the percent-encoded UTF-8 form, and only the last path
  // component is used.
  EXPECT_EQ(r->Header("Content-Disposition"),
            "attachment; filename*=UTF-8''%5B20240501-203000%5D%5B%E4%B8%BB%E6%92%AD%5D.jsonl");
  std::ifstream in(dir_.Path() / "danmaku" / kFile, std::ios::binary);
  // Comparing with the raw file, broken line included, shows that the download is not decoded and
  // encoded again.
  EXPECT_EQ(r->body, std::string(std::istreambuf_iterator<char>(in), {}));

  r = Do("GET", "/api/v1/live/danmaku/download?id=douyin/b/[20240502-080000][b].jsonl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // A plain ASCII name uses the simple quoted form, and an empty recording still downloads with
  // 200.
  EXPECT_EQ(r->Header("Content-Disposition"), "attachment; filename=\"[20240502-080000][b].jsonl\"");
}
