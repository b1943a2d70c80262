// Reading a failed outside request back out of an error chain: the host and kind the HTTP
// client and the platform clients recorded, through any wrapping, and the sentence for each
// kind of answer status (the network kinds are covered against real sockets in the service
// tests).
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "net/outside_failure.hpp"
#include "net/unreachable.hpp"

namespace skyvane::net {
namespace {

TEST(OutsideSentence, StatusAnswersNameTheHostOnly) {
  struct Case {
    int status;
    std::string sentence;
    std::string reason;
  } cases[] = {
      {401, "api.example.test 拒绝了请求（HTTP 401），可能需要在设置中填写 Cookie", "refused"},
      {403, "api.example.test 拒绝了请求（HTTP 403），可能需要在设置中填写 Cookie", "refused"},
      {404, "api.example.test 找不到该内容（HTTP 404），请检查地址是否正确", "upstream"},
      {429, "api.example.test 限制了访问频率（HTTP 429），请稍后重试", "upstream"},
      {451, "api.example.test 拒绝了请求（HTTP 451）", "upstream"},
      {500, "api.example.test 暂时无法提供服务（HTTP 500），请稍后重试", "upstream"},
      {503, "api.example.test 暂时无法提供服务（HTTP 503），请稍后重试", "upstream"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    // The address carries credentials and a key: only the host may reach the sentence.
    Error err = Error::WrapPrefix("site: ", HTTPStatusError("site 请求失败", "https://u:pw@api.example.test:8443/r?key=K1",
                                                            tc.status));
    auto f = FindOutsideFailure(err);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, OutsideKind::Status);
    EXPECT_EQ(f->host, "api.example.test");
    EXPECT_EQ(f->status, tc.status);
    EXPECT_EQ(OutsideSentence(*f), tc.sentence);
    EXPECT_EQ(OutsideReason(*f), tc.reason);
    EXPECT_TRUE(Is(err, ErrHTTPStatus));
  }
}

TEST(OutsideSentence, ChainsWithoutAHostTellNothing) {
  const Error wrapped = UserFacingError(KindUpstream, "获取直播间信息失败: ",
                                        HostFailure("Get \"http://[::1]:9/\": Connection timed out", "::1", ErrConnectTimedOut));
  struct Case {
    std::string name;
    Error err;
    std::optional<OutsideKind> kind;
    std::string host;
  } cases[] = {
      {"a bare sentinel", ErrUnreachable, std::nullopt, ""},
      {"the proxy sentinel met without its host", Error::WrapPrefix("x: ", ErrProxyUnreachable), std::nullopt, ""},
      {"a plain deadline", Error::WrapPrefix("Get \"http://a/\": ", ErrDeadlineExceeded), std::nullopt, ""},
      {"a text that merely reads like one", Error::New("Could not resolve host: a.example"), std::nullopt, ""},
      {"the proxy, not the target", ProxyUnreachableError("Get \"http://t/\": refused", "proxy.lan"), OutsideKind::Proxy,
       "proxy.lan"},
      {"a time-out behind a service's own sentence", wrapped, OutsideKind::Timeout, "::1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto f = FindOutsideFailure(tc.err);
    ASSERT_EQ(f.has_value(), tc.kind.has_value());
    if (!f) continue;
    EXPECT_EQ(f->kind, *tc.kind);
    EXPECT_EQ(f->host, tc.host);
  }
  // A service's sentence is its message; the chain stays for identity checks.
  EXPECT_EQ(wrapped.Text(), "获取直播间信息失败: 连接 ::1 超时，请检查网络或在设置中填写代理后重试");
  EXPECT_TRUE(Is(wrapped, ErrUnreachable));
  // Not a platform failure: the text passes as it is, still of the kind asked for.
  const Error plain = UserFacingError(KindUpstream, "获取直播间信息失败: ", Error::New("房间不存在"));
  EXPECT_EQ(plain.Text(), "获取直播间信息失败: 房间不存在");
  EXPECT_EQ(plain.Kind(), KindUpstream);
}

}  // namespace
}  // namespace skyvane::net
