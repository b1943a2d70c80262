#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "danmaku/store_errors.hpp"
#include "danmaku/event_decoder.hpp"
#include "danmaku/store.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::danmaku;
namespace fs = std::filesystem;

namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void WriteRaw(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadRaw(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Line(std::string_view type, std::string_view user, std::string_view content, std::int64_t ts = 100) {
  DanmakuEvent e;
  e.Type = type;
  e.User = user;
  e.Content = content;
  e.TS = ts;
  return EncodeEvent(e) + "\n";
}

std::string RoomLine(std::string_view id, std::string_view name, std::string_view title, std::int64_t ts) {
  DanmakuEvent e;
  e.Type = "chat";
  e.Room = {std::string(id), std::string(name), std::string(title), ""};
  e.TS = ts;
  return EncodeEvent(e) + "\n";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::NewStore((dir_.Path() / "dm").string());
    ASSERT_TRUE(s) << s.error().Text();
    store_.emplace(std::move(*s));
  }
  fs::path Root() const { return store_->Root(); }

  testsupport::TempDir dir_;
  std::optional<Store> store_;
};

}  // namespace

TEST_F(StoreTest, NewStoreMakesRootAbsoluteAndReportsCreationFailure) {
  EXPECT_TRUE(fs::path(store_->Root()).is_absolute());
  EXPECT_TRUE(fs::is_directory(Root()));
  WriteRaw(dir_.Path() / "blocker", "x");
  auto bad = Store::NewStore((dir_.Path() / "blocker" / "dm").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("创建弹幕存储目录失败: mkdir ")) << bad.error().Text();
}

TEST_F(StoreTest, CreateFollowsLayoutAndSanitises) {
  struct Case {
    std::string source, anchor, dir, bracket;
  };
  const Case cases[] = {
      {"Douyin", "主播A", "douyin/主播A", "主播A"},
      {"", "  ", "live/unknown", "unknown"},
      {"bili", " a/b:c?. ", "bili/a_b_c_", "a_b_c_"},
      {"huya", "..", "huya/unknown", "unknown"},
  };
  mode_t mask = ::umask(022);
  ::umask(mask);
  for (const auto& c : cases) {
    std::int64_t before = Now();
    auto created = store_->Create(c.source, c.anchor);
    ASSERT_TRUE(created) << created.error().Text();
    std::int64_t after = Now();
    const std::string& rel = created->file;
    ASSERT_TRUE(rel.starts_with(c.dir + "/[")) << rel;
    std::string name = rel.substr(c.dir.size() + 1);
    EXPECT_TRUE(name.ends_with("][" + c.bracket + "].jsonl")) << name;
    FileNameInfo info = ParseFileName(name);
    EXPECT_EQ(info.Anchor, c.bracket);
    EXPECT_GE(info.StartedAt, before);
    EXPECT_LE(info.StartedAt, after);
    struct stat st {};
    ASSERT_EQ(::stat((Root() / rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    ASSERT_EQ(::stat((Root() / c.dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  }
}

TEST_F(StoreTest, WriterStampsAppendsAndRefusesAfterClose) {
  auto created = store_->Create("douyin", "a");
  ASSERT_TRUE(created);
  // An existing file is continued, not replaced.
  WriteRaw(Root() / created->file, Line("chat", "old", "x"));
  DanmakuEvent ev;
  ev.Type = "chat";
  ev.Content = "fresh";
  std::int64_t before = Now();
  ASSERT_TRUE(created->writer->Write(ev));
  ASSERT_TRUE(created->writer->Close());
  EXPECT_TRUE(created->writer->Close());  // a second close is harmless
  auto late = created->writer->Write(ev);
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrWriterClosed));
  EXPECT_EQ(late.error().Text(), "弹幕文件已关闭");

  std::string text = ReadRaw(Root() / created->file);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  auto second = DecodeEvent(text.substr(nl + 1, text.size() - nl - 2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Content, "fresh");
  EXPECT_GE(second->TS, before);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(StoreTest, WritersOfOneFileNeverMixLines) {
  // Two connections of one anchor within the same second share the file; retry if the
  // clock ticked over between the two creations.
  std::optional<CreatedArchive> a, b;
  for (int i = 0; i < 5; ++i) {
    auto x = store_->Create("douyin", "same");
    auto y = store_->Create("douyin", "same");
    ASSERT_TRUE(x && y);
    if (x->file == y->file) {
      a.emplace(std::move(*x));
      b.emplace(std::move(*y));
      break;
    }
  }
  ASSERT_TRUE(a && b) << "creations never fell into one second";
  const std::string big(100 * 1024, 'x');  // long lines: one write each, however long
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    Writer* w = (t % 2 == 0 ? a : b)->writer.get();
    threads.emplace_back([w, t, &big] {
      for (int i = 0; i < kPerThread; ++i) {
        DanmakuEvent ev;
        ev.Type = "chat";
        ev.User = std::to_string(t);
        ev.Content = big;
        ev.TS = i + 1;
        ASSERT_TRUE(w->Write(ev));
      }
    });
  }
  for (auto& th : threads) th.join();
  a->writer->Close();
  // The file outlives the first writer's close: the second still writes.
  DanmakuEvent tail;
  tail.Type = "chat";
  tail.TS = 1;
  ASSERT_TRUE(b->writer->Write(tail));
  b->writer->Close();

  auto res = store_->Query(a->file, 0, 5000, Filter{});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Total, 4 * kPerThread + 1);
  std::set<std::string> users;
  for (const auto& e : res->Events) users.insert(e.User);
  EXPECT_EQ(users.size(), 5u);  // "0".."3" and the tail's empty user
}

TEST_F(StoreTest, ResolveRefusesEscapesDirectoriesAndMissingFiles) {
  WriteRaw(Root() / "s/a/f.jsonl", "");
  WriteRaw(dir_.Path() / "x.jsonl", "");
  struct Case {
    std::string rel;
    const Error* err;
  };
  const Case cases[] = {
      {"", &ErrIllegalPath},
      {"   ", &ErrIllegalPath},
      {"../x.jsonl", &ErrIllegalPath},
      {"s/../../x.jsonl", &ErrIllegalPath},
      {".", &ErrIllegalPath},
      {"/etc/passwd", &ErrIllegalPath},
      {"s/a", &ErrArchiveNotFound},
      {"s/a/missing.jsonl", &ErrArchiveNotFound},
      {" s/a/f.jsonl ", nullptr},
      {"s/./a//f.jsonl", nullptr},
  };
  for (const auto& c : cases) {
    auto r = store_->Resolve(c.rel);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << c.rel;
      EXPECT_EQ(r->rel, "s/a/f.jsonl");
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_TRUE(Is(r.error(), *c.err)) << c.rel << ": " << r.error().Text();
    }
  }
}

TEST_F(StoreTest, ListWalksTwoLevelsParsesNamesAndSorts) {
  WriteRaw(Root() / "douyin/a/[20240501-203000][a].jsonl", Line("chat", "u", "1"));
  WriteRaw(Root() / "douyin/b/[20240502-080000][b b].jsonl", "");
  WriteRaw(Root() / "bili/c/notes.JSONL", "");                     // listed, no start time
  WriteRaw(Root() / "top.jsonl", "");                                // in the root: no source
  WriteRaw(Root() / "x/y/z/[20250101-000000][deep].jsonl", "");    // four levels: not listed
  WriteRaw(Root() / "douyin/a/readme.txt", "");
  WriteRaw(Root() / "douyin/a/[bad-time][a].jsonl", "");
  auto list = store_->List("", 0);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> files;
  for (const auto& s : *list) files.push_back(s.File);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], "douyin/b/[20240502-080000][b b].jsonl");
  EXPECT_EQ(files[1], "douyin/a/[20240501-203000][a].jsonl");
  std::set<std::string> rest(files.begin() + 2, files.end());
  EXPECT_EQ(rest, (std::set<std::string>{"bili/c/notes.JSONL", "top.jsonl", "douyin/a/[bad-time][a].jsonl"}));

  const Session& first = (*list)[1];
  EXPECT_EQ(first.Name, "[20240501-203000][a].jsonl");
  EXPECT_EQ(first.Source, "douyin");
  EXPECT_EQ(first.Anchor, "a");
  std::tm tm{};
  tm.tm_year = 124, tm.tm_mon = 4, tm.tm_mday = 1, tm.tm_hour = 20, tm.tm_min = 30, tm.tm_isdst = -1;
  EXPECT_EQ(first.StartedAt, std::mktime(&tm));
  EXPECT_EQ(first.Size, static_cast<std::int64_t>(Line("chat", "u", "1").size()));
  for (const auto& s : *list) {
    if (s.File == "top.jsonl") EXPECT_EQ(s.Source, "");
    if (s.File == "bili/c/notes.JSONL") EXPECT_EQ(s.StartedAt, 0);
  }
  auto json = json::Encode(ToJson(first));
  EXPECT_TRUE(json.starts_with(R"({"file":"douyin/a/[20240501-203000][a].jsonl","name":)")) << json;

  // Equal start times: newer modification first; the limit keeps the first n.
  auto two = store_->List("", 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(StoreTest, ListLimitDefaultsToFiftyAndMissingRootIsEmpty) {
  for (int i = 0; i < 55; ++i) WriteRaw(Root() / "s" / "a" / (std::to_string(i) + ".jsonl"), "");
  auto list = store_->List("", -1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 50u);
  auto all = store_->List("", 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 55u);
  fs::remove_all(Root());
  auto empty = store_->List("", 0);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
}

TEST_F(StoreTest, ListByRoomLooksAtTheFirstRoomBearingLineWithin16KiB) {
  // Matching room: anchor and start come from the event.
  WriteRaw(Root() / "douyin/a/[20240501-203000][file-anchor].jsonl",
           Line("system", "", "connecting", 5) + "garbage\n" + RoomLine("r1", "Room Name", "Title", 1700000000) +
               RoomLine("r2", "Other", "", 1));
  // Matching room without a room name keeps the file's anchor.
  WriteRaw(Root() / "douyin/b/[20240502-203000][b].jsonl", RoomLine("r1", "", "T2", 1600000000));
  // First room-bearing line is another room.
  WriteRaw(Root() / "douyin/c/[20240503-203000][c].jsonl", RoomLine("r2", "", "", 5) + RoomLine("r1", "", "", 6));
  // The room line lies after the first 16 KiB.
  std::string padding;
  while (padding.size() < 16 * 1024) padding += Line("chat", "u", std::string(100, 'p'));
  WriteRaw(Root() / "douyin/d/[20240504-203000][d].jsonl", padding + RoomLine("r1", "", "", 7));
  // A room line cut by the 16 KiB boundary is not a room line.
  std::string cut = std::string(16 * 1024 - 30, ' ') + RoomLine("r1", "", "", 8);
  WriteRaw(Root() / "douyin/e/[20240505-203000][e].jsonl", cut);

  auto list = store_->List("r1", 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Anchor, "Room Name");
  EXPECT_EQ((*list)[0].RoomID, "r1");
  EXPECT_EQ((*list)[0].Title, "Title");
  EXPECT_EQ((*list)[0].StartedAt, 1700000000);
  EXPECT_EQ((*list)[1].Anchor, "b");
  EXPECT_EQ((*list)[1].Title, "T2");
  EXPECT_EQ((*list)[1].StartedAt, 1600000000);
  auto none = store_->List("r", 0);  // exact match only
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DanmakuFilter, NormalizeTypesPayLevelAndKeyword) {
  Filter f;
  f.Types = {"chat", " GIFT ", "", "  "};
  f.MinPayLevel = -5;
  f.Keyword = "  hi ";
  ASSERT_TRUE(f.Normalize());
  EXPECT_EQ(f.Types, (std::vector<std::string>{"chat", "gift"}));
  EXPECT_EQ(f.MinPayLevel, 0);
  EXPECT_EQ(f.Keyword, "hi");
  Filter high;
  high.MinPayLevel = 20000;
  ASSERT_TRUE(high.Normalize());
  EXPECT_EQ(high.MinPayLevel, 10000);
  Filter bad;
  bad.Types = {"chat", "danmu"};
  auto r = bad.Normalize();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrInvalidFilter));
  EXPECT_EQ(r.error().Text(), "弹幕筛选参数非法");
}

TEST_F(StoreTest, QueryFiltersAndPages) {
  std::string text;
  auto add = [&](DanmakuEvent e) { text += EncodeEvent(e) + "\n"; };
  for (int i = 0; i < 10; ++i) {
    DanmakuEvent e;
    e.Type = i % 2 == 0 ? "chat" : "gift";
    e.User = "user" + std::to_string(i);
    e.Content = i == 3 ? "Hello there" : "plain";
    e.PayLevel = static_cast<std::uint64_t>(i);
    e.FansClubLevel = i >= 5 ? 1 : 0;
    e.NobleLevel = i == 9 ? 2 : 0;
    e.TS = 100 + i;
    add(e);
  }
  WriteRaw(Root() / "s/a/f.jsonl", text);

  struct Case {
    const char* name;
    Filter f;
    std::int64_t offset, limit;
    std::int64_t matched;
    std::vector<std::string> users;
  };
  auto filter = [](std::vector<std::string> types, std::int64_t pay, bool fans, bool noble, std::string kw) {
    Filter f{std::move(types), pay, fans, noble, std::move(kw)};
    EXPECT_TRUE(f.Normalize());
    return f;
  };
  const Case cases[] = {
      {"everything", {}, 0, 0, 10, {"user0", "user1", "user2", "user3", "user4", "user5", "user6", "user7", "user8", "user9"}},
      {"types", filter({"gift"}, 0, false, false, ""), 0, 0, 5, {"user1", "user3", "user5", "user7", "user9"}},
      {"pay level", filter({}, 8, false, false, ""), 0, 0, 2, {"user8", "user9"}},
      {"fans club", filter({"chat"}, 0, true, false, ""), 0, 0, 2, {"user6", "user8"}},
      {"noble", filter({}, 0, false, true, ""), 0, 0, 1, {"user9"}},
      {"keyword in content, case-sensitive", filter({}, 0, false, false, "Hello"), 0, 0, 1, {"user3"}},
      {"keyword wrong case", filter({}, 0, false, false, "hello"), 0, 0, 0, {}},
      {"keyword in user", filter({}, 0, false, false, "user7"), 0, 0, 1, {"user7"}},
      {"page", {}, 3, 2, 10, {"user3", "user4"}},
      {"negative offset", {}, -4, 1, 10, {"user0"}},
      {"offset past the end", {}, 1000, 0, 10, {}},
  };
  for (const auto& c : cases) {
    auto r = store_->Query("s/a/f.jsonl", c.offset, c.limit, c.f);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Total, 10) << c.name;
    EXPECT_EQ(r->Matched, c.matched) << c.name;
    std::vector<std::string> users;
    for (const auto& e : r->Events) users.push_back(e.User);
    EXPECT_EQ(users, c.users) << c.name;
  }
  // Effective offset and limit.
  struct Limits {
    std::int64_t offset, limit, want_offset, want_limit;
  };
  for (auto l : {Limits{-1, 0, 0, 500}, Limits{2, 99999, 2, 5000}, Limits{0, 7, 0, 7}}) {
    auto r = store_->Query("s/a/f.jsonl", l.offset, l.limit, Filter{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Offset, l.want_offset);
    EXPECT_EQ(r->Limit, l.want_limit);
  }
}

TEST_F(StoreTest, QueryLimitCapsThePage) {
  std::string text;
  for (int i = 0; i < 5100; ++i) text += Line("chat", "u", "c", i + 1);
  WriteRaw(Root() / "big.jsonl", text);
  auto zero = store_->Query("big.jsonl", 0, 0, Filter{});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Events.size(), 500u);
  auto huge = store_->Query("big.jsonl", 0, 99999, Filter{});
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->Events.size(), 5000u);
  EXPECT_EQ(huge->Total, 5100);
}

TEST_F(StoreTest, DamagedArchiveNeverStopsTheReader) {
  std::string text;
  text += Line("chat", "a", "first");
  text += "{\"type\":\"chat\",\"content\":\"half\n";            // broken line
  text += "not json at all\n";
  text += "\n   \n";                                           // blank lines
  text += "[1,2,3]\n";                                         // JSON, but no event object
  text += "{\"type\":\"chat\",\"ts\":\"soon\"}\n";             // wrong type
  text += "{\"type\":\"chat\",\"content\":\"" + std::string(5 * 1000 * 1000, 'z') + "\",\"ts\":1}\n";
  text += "{\"type\":\"chat\",\"user\":\"bad\xff\xc0utf8\",\"content\":\"b\",\"ts\":2}\r\n";
  text += Line("gift", "c", "crlf").insert(0, "") + "\r\n";    // stray CR LF after a line
  text += "\xfe\xff garbage bytes \x01\x02\n";
  text += Line("chat", "d", "last");
  text += "{\"type\":\"chat\",\"content\":\"written ha";      // half-written last line
  WriteRaw(Root() / "s/a/broken.jsonl", text);

  auto r = store_->Query("s/a/broken.jsonl", 0, 0, Filter{});
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<std::string> users;
  for (const auto& e : r->Events) users.push_back(e.User);
  EXPECT_EQ(users, (std::vector<std::string>{"a", "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8", "c", "d"}));
  EXPECT_EQ(r->Total, 4);
  EXPECT_EQ(r->Matched, 4);
  // The same file under a room listing: readable, simply without a room line.
  auto list = store_->List("r1", 0);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(StoreTest, QueryOfMissingOrSpecialFiles) {
  auto missing = store_->Query("s/a/none.jsonl", 0, 0, Filter{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrArchiveNotFound));
  fs::create_directories(Root() / "s");
  ASSERT_EQ(::mkfifo((Root() / "s/pipe.jsonl").c_str(), 0644), 0);
  auto fifo = store_->Query("s/pipe.jsonl", 0, 0, Filter{});  // must not block
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(Is(fifo.error(), ErrArchiveNotFound));
  auto listed = store_->List("r1", 0);  // a FIFO is not an archive, with or without room
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}
