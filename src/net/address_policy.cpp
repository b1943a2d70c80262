#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace skyvane::net {

namespace {

std::optional<std::string_view> V4Reason(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000, 8)) return "unspecified address";
  if (in(0x7f000000, 8)) return "loopback address";
  if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16)) return "private address";
  // Carrier-grade NAT space; some clouds keep their metadata service there.
  if (in(0x64400000, 10)) return "shared address";
  if (in(0xa9fe0000, 16)) return "link-local address";
  if (in(0xe0000000, 4)) return "multicast address";
  if (in(0xf0000000, 4)) return "reserved address";  // broadcast included
  return std::nullopt;
}

std::uint32_t V4At(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<std::string_view> V6Reason(const unsigned char* b) {
  static constexpr std::array<unsigned char, 12> kZero12{};
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<unsigned char, 12> kNat64{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kZero12.data(), 12) == 0) {
    const std::uint32_t tail = V4At(b + 12);
    if (tail == 0) return "unspecified address";
    if (tail == 1) return "loopback address";
    return V4Reason(tail);  // IPv4-compatible form
  }
  if (std::memcmp(b, kMapped.data(), 12) == 0 || std::memcmp(b, kNat64.data(), 12) == 0) return V4Reason(V4At(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return V4Reason(V4At(b + 2));  // 6to4
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local address";
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "private address";  // deprecated site-local
  if ((b[0] & 0xfe) == 0xfc) return "unique-local address";
  if (b[0] == 0xff) return "multicast address";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> NonPublicReason(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return "unknown address";
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return V4Reason(ntohl(in->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    return V6Reason(in6->sin6_addr.s6_addr);
  }
  return "non-IP address";
}

std::string AddressText(const sockaddr* addr, socklen_t len) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr != nullptr && addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  } else if (addr != nullptr && addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::optional<AddressRefusal> CheckHost(std::string_view host) {
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
  std::optional<AddressRefusal> out;
  for (addrinfo* ai = res; ai != nullptr && !out; ai = ai->ai_next) {
    if (auto why = NonPublicReason(ai->ai_addr, ai->ai_addrlen)) out = AddressRefusal{AddressText(ai->ai_addr, ai->ai_addrlen), *why};
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace skyvane::net
