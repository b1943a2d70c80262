// Which addresses a public-only client may connect to, with the range edges on both sides
// and IPv4 addresses carried inside IPv6.
#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace skyvane::net {
namespace {

// Picks the address family from the text, fills a sockaddr and returns NonPublicReason's answer,
// nullopt meaning public. For a refused address it also checks that AddressText gives back exactly
// the input, so refused rows in the table must be spelled the way AddressText prints them.
std::optional<std::string> Reason(const std::string& ip) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (ip.find(':') == std::string::npos) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    // ADD_FAILURE records the problem but does not return, so classification still runs after a
    // mistyped address.
    if (::inet_pton(AF_INET, ip.c_str(), &in->sin_addr) != 1) ADD_FAILURE() << ip;
    len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) != 1) ADD_FAILURE() << ip;
    len = sizeof(sockaddr_in6);
  }
  auto why = NonPublicReason(reinterpret_cast<const sockaddr*>(&ss), len);
  if (!why) return std::nullopt;
  EXPECT_EQ(AddressText(reinterpret_cast<const sockaddr*>(&ss), len), ip);
  return std::string(*why);
}

TEST(AddressPolicy, ClassifiesAddresses) {
  struct Case {
    std::string ip;
    std::optional<std::string> reason;  // nullopt: public
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", "unspecified address"},
      {"0.255.255.255", "unspecified address"},
      {"127.0.0.1", "loopback address"},
      {"127.255.255.254", "loopback address"},
      {"10.0.0.1", "private address"},
      {"172.16.0.1", "private address"},
      {"172.31.255.255", "private address"},
      {"172.32.0.1", std::nullopt},
      {"172.15.255.255", std::nullopt},
      {"192.168.0.1", "private address"},
      {"192.169.0.1", std::nullopt},
      {"100.64.0.1", "shared address"},
      {"100.100.100.200", "shared address"},
      {"100.128.0.1", std::nullopt},
      {"169.254.169.254", "link-local address"},
      {"169.255.0.1", std::nullopt},
      {"224.0.0.1", "multicast address"},
      {"239.255.255.250", "multicast address"},
      {"255.255.255.255", "reserved address"},
      {"1.1.1.1", std::nullopt},
      {"93.184.216.34", std::nullopt},
      {"::", "unspecified address"},
      {"::1", "loopback address"},
      {"::ffff:127.0.0.1", "loopback address"},
      {"::ffff:10.1.2.3", "private address"},
      {"::ffff:169.254.169.254", "link-local address"},
      {"::ffff:8.8.8.8", std::nullopt},
      {"::127.0.0.1", "loopback address"},
      {"64:ff9b::a00:1", "private address"},
      {"64:ff9b::808:808", std::nullopt},
      {"2002:7f00:1::", "loopback address"},
      {"2002:808:808::", std::nullopt},
      {"fe80::1", "link-local address"},
      {"febf::1", "link-local address"},
      {"fec0::1", "private address"},
      {"fc00::1", "unique-local address"},
      {"fdff:ffff::1", "unique-local address"},
      {"ff02::1", "multicast address"},
      {"2001:4860:4860::8888", std::nullopt},
      {"2606:4700::1111", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(Reason(tc.ip), tc.reason) << tc.ip;
}

TEST(AddressPolicy, CheckHostReadsEveryLiteralForm) {
  struct Case {
    std::string host;
    std::optional<std::string> address;  // the refused address; nullopt: allowed
  };
  // 2130706433 is 127 * 2^24 + 1, 0177 is octal 127, and in 10.1 the last part fills the remaining
  // three bytes, giving 10.0.0.1. The empty host is allowed here.
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},   {"2130706433", "127.0.0.1"},      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},  {"[::1]", "::1"},                 {"::1", "::1"},
      {"10.1", "10.0.0.1"},         {"[::ffff:a00:1]", "::ffff:10.0.0.1"}, {"8.8.8.8", std::nullopt},
      {"[2001:db8::1]", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    auto r = CheckHost(tc.host);
    // Maps a refusal to its address and no refusal to nullopt, so both outcomes compare against
    // one column.
    EXPECT_EQ(r ? std::optional<std::string>(r->address) : std::nullopt, tc.address) << tc.host;
  }
}

}  // namespace
}  // namespace skyvane::net
