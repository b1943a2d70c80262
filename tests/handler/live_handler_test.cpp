// The live platform list and room parsing over HTTP (error kinds to statuses and codes,
// result shapes, quality and cookie passing), and the small helpers of the danmaku routes.
#include "handler/live_handler.hpp"

#include <gtest/gtest.h>

#include "danmaku/store_errors.hpp"
#include "handler/envelope.hpp"
#include "handler/live_test_parser.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

// Tests the live platform list and room parsing with a scripted parser, so no real platform is
// contacted. The fixture starts the app with one additional route that turns a chosen error into a
// response, then installs the parser. Each parsing test scripts the room and stream answers, sends
// a request, and compares the JSON or the arguments the parser last received. The query helpers at
// the end are called directly.
class LiveEndpoints : public AppServerTest {
 protected:
  void SetUp() override {
    StartApp("", [](net::Engine& e) {
      e.GET("/t/danmaku", [](net::RequestContext& c) {
        // The query value picks the error to report. The "missing" case wraps the known error in a
        // prefix, so the mapping has to look through the wrapping and cannot rely on the text.
        std::string which = c.Query("e");
        Error err = which == "missing"  ? Error::WrapPrefix("打开归档: ", danmaku::ErrArchiveNotFound)
                    : which == "path"   ? danmaku::ErrIllegalPath
                    : which == "filter" ? danmaku::ErrInvalidFilter
                    : which == "same"   ? Error::New("弹幕文件不存在")  // same text, other error
                                        : Error::New("磁盘已满");
        handler::failDanmaku(c, err);
      });
    });
    parser_ = &LiveTestParser::Install();
  }

  // Not owned here: it is the address of the parser that Install returns by reference, and it must
  // be refreshed after another Install.
  LiveTestParser* parser_ = nullptr;
};


TEST_F(LiveEndpoints, Platforms) {
  auto r = Do("GET", "/api/v1/live/platforms");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto data = r->Json().at("data");
  EXPECT_EQ(data.at("total").as_int64(), 9);
  std::string order;
  for (const auto& p : data.at("platforms").as_array()) order += std::string(p.at("source").as_string()) + ",";
  // The order is part of the expected result. Each name is followed by a comma, which explains the
  // one at the end.
  EXPECT_EQ(order, "bilibili,douyu,huya,acfun,yy,missevan,hongdoufm,douyin,xhs,");
  // Index 7 is the eighth name in that order, douyin. Comparing encoded text also fixes the order
  // of the keys.
  EXPECT_EQ(json::Encode(data.at("platforms").as_array()[7]),
            R"({"source":"douyin","name":"抖音直播","stream":true,"danmaku":true,"status":true,)"
            R"("domains":["live.douyin.com"],"qualities":["OD","BD","UHD","HD","SD","LD"]})");
}

TEST_F(LiveEndpoints, ParseErrors) {
  // A room ending in /gone fails in the first step. Others are reported as live, which sends the
  // handler on to the stream lookup, and that one always fails here. The two 422 cases thus cover
  // both steps, each with its own message prefix.
  parser_->SetInfo([](const Context&, const std::string& url) -> Result<live::RoomInfo> {
    if (url.ends_with("/gone")) return Fail(Error::New("房间不存在"));
    return live::RoomInfo{"a", "t", true, false, ""};
  });
  parser_->SetStream([](const Context&, const std::string&) -> Result<live::StreamInfo> {
    return Fail(Error::New("签名失效"));
  });
  struct Case {
    std::string query;
    int status, code;
    std::string message;
  } cases[] = {
      {"", 400, 4000, "url 不能为空"},
      {"?url=%20%20", 400, 4000, "url 不能为空"},
      {"?url=https://example.com/1", 400, 4001, "暂不支持该直播平台: 无法识别的直播地址: https://example.com/1"},
      {"?url=https://LIVE.TEST.INVALID/1", 400, 4001,
       "暂不支持该直播平台: 无法识别的直播地址: https://LIVE.TEST.INVALID/1"},
      {"?url=https://live.test.invalid/gone", 422, 4220, "获取直播间信息失败: 房间不存在"},
      {"?url=https://live.test.invalid/1", 422, 4220, "获取直播流地址失败: 签名失效"},
  };
  // The upper-case host is refused like an unknown one, so the test parser's address is matched by
  // case, and the message repeats the address as it was given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ExpectError(Do("GET", "/api/v1/live/parse" + c.query), c.status, c.code, c.message);
  }
}

TEST_F(LiveEndpoints, ParseResults) {
  // The end of the address selects the state: /off is not live, /replay is live and a replay, and
  // anything else is a normal live room with a cover.
  parser_->SetInfo([](const Context&, const std::string& url) -> Result<live::RoomInfo> {
    if (url.ends_with("/off")) return live::RoomInfo{"a", "t", false, false, ""};
    if (url.ends_with("/replay")) return live::RoomInfo{"a", "t", true, true, ""};
    return live::RoomInfo{"主播", "标题", true, false, "https://c/1.jpg"};
  });
  parser_->SetStream([](const Context&, const std::string& url) -> Result<live::StreamInfo> {
    if (url.ends_with("/bare")) return live::StreamInfo{"https://cdn/b.flv", "https://cdn/b.flv", "OD", {}};
    return live::StreamInfo{"https://cdn/a.flv", "https://cdn/a.flv", "HD",
                            {{"Referer", "https://live.test.invalid/"}, {"User-Agent", "UA"}}};
  });

  // Address, quality and cookie are all padded with blanks to show that each is trimmed before it
  // reaches the parser.
  auto r = Do("GET", "/api/v1/live/parse?url=%20https://live.test.invalid/7%20&quality=%20hd%20",
              {{"X-Live-Cookie", "  sid=1  "}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The quality shown is the HD reported by the stream lookup, not the requested text, and the
  // headers appear because the lookup returned some.
  EXPECT_EQ(json::Encode(r->Json().at("data")),
            R"({"platform":"","source":"testlive","room_url":"https://live.test.invalid/7","anchor_name":"主播",)"
            R"("title":"标题","is_live":true,"is_replay":false,"cover":"https://c/1.jpg","stream":{)"
            R"("record_url":"https://cdn/a.flv","flv_url":"https://cdn/a.flv","quality":"HD","headers":{)"
            R"("Referer":"https://live.test.invalid/","User-Agent":"UA"}}})");
  auto call = parser_->LastStreamCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->url, "https://live.test.invalid/7");
  // The requested quality is trimmed but keeps its lower case, so the parser receives what the
  // client wrote.
  EXPECT_EQ(call->quality, "hd");
  EXPECT_EQ(call->cookie, "sid=1");

  // Not live, or a replay: no stream key and no stream lookup.
  for (std::string room : {"off", "replay"}) {
    r = Do("GET", "/api/v1/live/parse?url=https://live.test.invalid/" + room);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto data = r->Json().at("data").as_object();
    EXPECT_FALSE(data.contains("stream")) << room;
    // A replay counts as live as well, so a caller that looks only at is_live would mistake it for
    // a running broadcast.
    EXPECT_EQ(data.at("is_live").as_bool(), room == "replay");
    EXPECT_EQ(data.at("is_replay").as_bool(), room == "replay");
    // The last recorded lookup is still the one for room 7, which proves that none was made for
    // these rooms.
    EXPECT_EQ(parser_->LastStreamCall()->url, "https://live.test.invalid/7") << room;
  }

  // A stream without headers has no headers key; an absent or empty quality is OD; the
  // cookie query parameter stands in for the header.
  parser_ = &LiveTestParser::Install();
  // Covers both a missing quality and one that is present but empty; they must behave the same.
  for (std::string q : {"", "&quality="}) {
    r = Do("GET", "/api/v1/live/parse?url=https://live.test.invalid/bare&cookie=%20q%3D1%20" + q);
    ASSERT_TRUE(r);
    auto stream = r->Json().at("data").at("stream").as_object();
    EXPECT_FALSE(stream.contains("headers"));
    EXPECT_EQ(parser_->LastStreamCall()->quality, "OD") << q;
    // The query cookie decodes to " q=1 " and is trimmed just like the header.
    EXPECT_EQ(parser_->LastStreamCall()->cookie, "q=1");
  }
}

TEST_F(LiveEndpoints, DanmakuErrorMapping) {
  // The first two errors share one answer, so a client cannot tell an illegal path from a missing
  // file, and the wrapping prefix is not shown. Errors that are not recognised become 500 and keep
  // their own text, even when that text equals the one of a known error.
  struct Case {
    std::string e;
    int status, code;
    std::string message;
  } cases[] = {
      {"missing", 404, 4040, "弹幕记录不存在或已被清理"},
      {"path", 404, 4040, "弹幕记录不存在或已被清理"},
      {"filter", 400, 4000,
       "弹幕筛选参数非法：type 仅支持 chat/gift/like/member/follow/super_chat/guard/other/status/system/error"},
      {"same", 500, 5000, "弹幕文件不存在"},
      {"other", 500, 5000, "磁盘已满"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    ExpectError(Do("GET", "/t/danmaku?e=" + c.e), c.status, c.code, c.message);
  }
}

// Items are trimmed first and dropped if nothing is left, so " chat , ,gift " gives two items and
// " , " gives none.
TEST(LiveQueryHelpers, SplitCSVAndAtoi) {
  EXPECT_EQ(handler::splitCSV(" chat , ,gift "), (std::vector<std::string>{"chat", "gift"}));
  EXPECT_EQ(handler::splitCSV("a,,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(handler::splitCSV("  ").empty());
  EXPECT_TRUE(handler::splitCSV(" , ").empty());
  // The number must fill the whole trimmed text: "12x" and "1e3" give 0, not 12 or 1. A value too
  // large for 64 bits also gives 0 and is not cut to the maximum. Since "" gives 0 as well, a
  // caller cannot tell a bad number from a real zero.
  struct Case {
    std::string in;
    std::int64_t want;
  } cases[] = {{" 7 ", 7}, {"12x", 0}, {"-3", -3}, {"+4", 4}, {"", 0}, {"1e3", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(handler::atoiOrZero(c.in), c.want) << c.in;
}

}  // namespace
