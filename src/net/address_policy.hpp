// Which addresses count as public destinations for a client limited to them: everything but
// this machine and the networks around it (loopback, private and shared ranges, link-local,
// unique-local, unspecified, multicast and reserved), with IPv4 addresses carried inside
// IPv6 (mapped, compatible, NAT64, 6to4) judged as the IPv4 address they carry.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace skyvane::net {

// Why `addr` is not a public destination ("loopback address", "private address", ...), or
// nullopt when it is one. Families other than IPv4/IPv6 are never public.
std::optional<std::string_view> NonPublicReason(const sockaddr* addr, socklen_t len);

// The numeric form of an address ("127.0.0.1", "::1").
std::string AddressText(const sockaddr* addr, socklen_t len);

struct AddressRefusal {
  std::string address;
  std::string_view reason;
};

// Resolves `host` (a name or any literal form the resolver accepts, such as "2130706433" or
// "0x7f.1"; IPv6 with or without brackets) and reports the first non-public address among
// the answers. A name that does not resolve is not refused here: the connection fails anyway.
std::optional<AddressRefusal> CheckHost(std::string_view host);

}  // namespace skyvane::net
