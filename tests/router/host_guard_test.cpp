// Without a token the API is for this machine only, whatever name a browser used to reach it.
#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace skyvane {
namespace {

using testsupport::AppServerTest;

class LoopbackHost : public AppServerTest {};

TEST_F(LoopbackHost, ForeignHostRefusedOnlyWithoutToken) {
  struct Case {
    std::string host;
    int want;
  } cases[] = {
      {"127.0.0.1:8099", 200}, {"localhost:8099", 200}, {"LOCALHOST", 200}, {"[::1]:8099", 200},
      {"evil.example:8099", 403}, {"127.0.0.1.evil.example", 403}, {"localhost.evil.example:8099", 403},
  };
  StartApp();
  for (const auto& c : cases) {
    auto r = testsupport::Fetch(server_->Port(), "GET", "/health", {{"Host", c.host}});
    ASSERT_TRUE(r.has_value()) << c.host;
    EXPECT_EQ(r->status, c.want) << c.host;
  }
}

TEST_F(LoopbackHost, AnyHostServedWhenTokenIsSet) {
  StartApp("secret");
  auto r = testsupport::Fetch(server_->Port(), "GET", "/health", {{"Host", "nas.lan:8099"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace skyvane
