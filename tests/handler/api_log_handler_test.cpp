// The API call log endpoints over HTTP: parameter checks, paging, remarks and deletion.
#include <gtest/gtest.h>

#include <chrono>

#include "core/strings.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

// What every real client sends with a JSON body.

class APILogEndpoints : public AppServerTest {
 protected:
  void SetUp() override { StartApp(); }

  // Seeds rows directly, newest last; answers their ids.
  std::vector<std::string> Seed(int n) {
    std::vector<std::string> ids;
    auto t0 = std::chrono::system_clock::now() - std::chrono::hours(1);
    for (int i = 0; i < n; ++i) {
      model::APICallLog rec;
      rec.ID = fmt::format("{:012x}", 0xabc000 + i);
      rec.Method = "POST";
      rec.Path = "/api/v1/record/start";
      rec.URI = "/api/v1/record/start";
      rec.ClientIP = "127.0.0.1";
      rec.Status = i % 2 == 0 ? 200 : 500;
      rec.StartTime = t0 + std::chrono::seconds(i);
      App().apiLogs->Record(rec);
      ids.push_back(rec.ID);
    }
    return ids;
  }
};

// The error envelope's code and message, or a failure naming the body.
void ExpectErrorPrefix(const std::optional<HttpResponse>& r, int status, int code, std::string_view message_prefix) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status) << r->body;
  auto v = r->Json();
  ASSERT_TRUE(v.is_object()) << r->body;
  EXPECT_EQ(v.at("code").as_int64(), code);
  std::string msg(v.at("message").as_string());
  EXPECT_EQ(msg.rfind(message_prefix, 0), 0u) << msg;
  EXPECT_FALSE(v.as_object().contains("data"));
}

TEST_F(APILogEndpoints, ListParameters) {
  Seed(105);
  // Newest first, with the record's keys in field order (before failed reads add rows).
  auto r = Do("GET", "/api/v1/logs?page_size=2");
  ASSERT_TRUE(r);
  auto logs = r->Json().at("data").at("logs").as_array();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].at("id").as_string(), fmt::format("{:012x}", 0xabc000 + 104));
  std::string keys;
  for (const auto& kv : logs[0].as_object()) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys,
            "id,request_id,method,path,uri,client_ip,user_agent,status,request_size,response_size,latency_ms,"
            "start_time,remark,");
  struct Case {
    std::string query;
    int status;
    std::string message;  // error message, or empty on success
    std::int64_t page, page_size, rows, total;
  } cases[] = {
      {"", 200, "", 1, 20, 20, 105},
      {"?page=abc&page_size=xyz", 200, "", 1, 20, 20, 105},
      {"?page=%20%202%20&page_size=50", 200, "", 2, 50, 50, 105},
      {"?page_size=500", 200, "", 1, 500, 100, 105},
      {"?page_size=1000000000000", 200, "", 1, 1000000000000, 100, 105},
      {"?page=99999999999999999999", 200, "", 1, 20, 20, 105},  // out of range: not a number
      {"?page=9223372036854775807&page_size=100", 200, "", 9223372036854775807, 100, 0, 105},
      {"?page=6&page_size=20", 200, "", 6, 20, 5, 105},
      {"?status=500", 200, "", 1, 20, 20, 52},
      {"?status=%20500%20&method=post", 200, "", 1, 20, 20, 52},
      {"?q=127.0.0.1&page_size=1", 200, "", 1, 1, 1, 105},
      {"?page=0", 400, "page 必须是正整数", 0, 0, 0, 0},
      {"?page=-1", 400, "page 必须是正整数", 0, 0, 0, 0},
      {"?page_size=0", 400, "page_size 必须是正整数", 0, 0, 0, 0},
      {"?page_size=-5", 400, "page_size 必须是正整数", 0, 0, 0, 0},
      {"?status=abc", 400, "status 必须是正整数 HTTP 状态码", 0, 0, 0, 0},
      {"?status=0", 400, "status 必须是正整数 HTTP 状态码", 0, 0, 0, 0},
      {"?status=-404", 400, "status 必须是正整数 HTTP 状态码", 0, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = Do("GET", "/api/v1/logs" + tc.query);
    if (tc.status != 200) {
      ExpectErrorPrefix(r, tc.status, 4000, tc.message);
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto data = r->Json().at("data").as_object();
    EXPECT_EQ(data.at("page").as_int64(), tc.page);
    EXPECT_EQ(data.at("page_size").as_int64(), tc.page_size);
    EXPECT_EQ(data.at("total").as_int64(), tc.total);
    EXPECT_EQ(static_cast<std::int64_t>(data.at("logs").as_array().size()), tc.rows);
  }
}

TEST_F(APILogEndpoints, GetAndDeleteNeedTheExactId) {
  auto ids = Seed(2);
  const std::string& id = ids[0];
  auto got = Do("GET", "/api/v1/logs/" + id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->Json().at("data").at("id").as_string(), id);

  for (std::string bad : {id.substr(0, 6), id.substr(1), id + "0", std::string("nope")}) {
    SCOPED_TRACE(bad);
    ExpectErrorPrefix(Do("GET", "/api/v1/logs/" + bad), 404, 4040, "调用日志不存在");
    ExpectErrorPrefix(Do("PUT", "/api/v1/logs/" + bad, kJSON, R"({"remark":"x"})"), 404, 4040, "调用日志不存在");
    ExpectErrorPrefix(Do("DELETE", "/api/v1/logs/" + bad), 404, 4040, "调用日志不存在");
  }

  auto del = Do("DELETE", "/api/v1/logs/" + id);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  EXPECT_EQ(del->Json().at("data").at("id").as_string(), id);
  ExpectErrorPrefix(Do("GET", "/api/v1/logs/" + id), 404, 4040, "调用日志不存在");
  ExpectErrorPrefix(Do("DELETE", "/api/v1/logs/" + id), 404, 4040, "调用日志不存在");
}

TEST_F(APILogEndpoints, RemarkChecks) {
  auto ids = Seed(1);
  const std::string target = "/api/v1/logs/" + ids[0];
  auto remark_of = [&](const std::optional<HttpResponse>& r) -> std::string {
    if (!r || r->status != 200) return "<failed: " + (r ? r->body : std::string("no answer")) + ">";
    return std::string(r->Json().at("data").at("remark").as_string());
  };
  std::string chinese;
  for (int i = 0; i < 1000; ++i) chinese += "备";

  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, json::Encode(json::object{{"remark", chinese}}))), chinese);
  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, R"({"remark":"  留意 \t\n"})")), "留意");
  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, R"({"other":1})")), "");
  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, R"({"remark":"x"})")), "x");
  EXPECT_EQ(remark_of(Do("PUT", target)), "");  // no body clears it
  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, R"({"remark":"y"})")), "y");
  EXPECT_EQ(remark_of(Do("PUT", target, kJSON, "null")), "");
  EXPECT_EQ(App().apiLogs->Get(ids[0])->Remark, "");

  struct Bad {
    std::string name, body, message;
  } bad[] = {
      {"1001 characters", json::Encode(json::object{{"remark", std::string(1001, 'a')}}), "备注最长 1000 字"},
      {"1000 characters plus blanks (counted before trimming)",
       json::Encode(json::object{{"remark", " " + chinese}}), "备注最长 1000 字"},
      {"10000 characters", json::Encode(json::object{{"remark", std::string(10000, 'z')}}), "备注最长 1000 字"},
      {"malformed", R"({"remark": "x")", "请求体不是合法 JSON: "},
      {"not JSON at all", "remark=x", "请求体不是合法 JSON: "},
      {"trailing garbage", R"({"remark":"x"} {)", "请求体不是合法 JSON: "},
      {"remark of another type", R"({"remark": 5})", "请求体不是合法 JSON: "},
      {"array body", R"(["x"])", "请求体不是合法 JSON: "},
  };
  for (const auto& tc : bad) {
    SCOPED_TRACE(tc.name);
    auto r = Do("PUT", target, kJSON, tc.body);
    ExpectErrorPrefix(r, 400, 4000, tc.message);
    if (r && tc.message.ends_with(": ")) {
      // The decoder's own words follow the prefix.
      EXPECT_GT(r->Json().at("message").as_string().size(), tc.message.size());
    }
  }
  EXPECT_EQ(App().apiLogs->Get(ids[0])->Remark, "");
}

TEST_F(APILogEndpoints, ClearNeedsConfirmExactlyTrue) {
  Seed(3);
  for (std::string q : {"", "?confirm=1", "?confirm=TRUE", "?confirm=true%20", "?confirm"}) {
    SCOPED_TRACE(q);
    ExpectErrorPrefix(Do("DELETE", "/api/v1/logs" + q), 400, 4000, "清空操作不可逆，请携带 confirm=true 确认");
  }
  // Five rejected clears were recorded on top of the three seeded rows.
  auto r = Do("DELETE", "/api/v1/logs?confirm=true");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Json().at("data").at("deleted").as_int64(), 8);
  EXPECT_EQ(LogRows(App()).Total, 1);
}

TEST_F(APILogEndpoints, HostileInputIsAnsweredCleanly) {
  auto ids = Seed(1);
  // Invalid UTF-8 in a query filter and in a remark: answered, and the output stays JSON.
  auto q = Do("GET", "/api/v1/logs?q=%FF%FE%80&path=%C3");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
  EXPECT_EQ(q->Json().at("data").at("total").as_int64(), 0);

  std::string raw_remark = "{\"remark\":\"ok\xff\xfe tail\"}";
  auto put = Do("PUT", "/api/v1/logs/" + ids[0], kJSON, raw_remark);
  ASSERT_TRUE(put);
  EXPECT_TRUE(put->status == 200 || put->status == 400) << put->status;
  EXPECT_TRUE(put->Json().is_object()) << put->body;
  auto got = Do("GET", "/api/v1/logs/" + ids[0]);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->Json().is_object()) << got->body;

  // A declared length larger than what is sent, then the client gives up: no answer, no row.
  auto before = LogRows(App()).Total;
  {
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send("PUT /api/v1/logs/" + ids[0] + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"rem"));
    conn.ShutdownWrite();
    EXPECT_TRUE(conn.PeerClosed());
  }
  auto after = Do("GET", "/health");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(LogRows(App()).Total, before);
}

}  // namespace
