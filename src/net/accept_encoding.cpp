#include "net/accept_encoding.hpp"

#include <charconv>
#include <optional>

#include "core/strings.hpp"

namespace skyvane::net {

namespace {

// The q-value of one list element ("gzip;q=0.5"), 1 when absent, nullopt when malformed.
std::optional<double> Weight(std::string_view params) {
  double q = 1;
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = TrimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    auto eq = p.find('=');
    if (eq == std::string_view::npos || !EqualFoldASCII(TrimSpace(p.substr(0, eq)), "q")) continue;
    std::string_view v = TrimSpace(p.substr(eq + 1));
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), q);
    if (ec != std::errc{} || end != v.data() + v.size() || q < 0 || q > 1) return std::nullopt;
  }
  return q;
}

}  // namespace

std::string_view PickContentEncoding(std::string_view accept_encoding, bool have_br, bool have_gzip) {
  // -1: not named; the wildcard fills in for codings the client did not name.
  double br = -1, gzip = -1, any = -1;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = TrimSpace(item.substr(0, semi));
    auto q = Weight(semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1));
    if (!q) continue;
    if (EqualFoldASCII(name, "br")) br = *q;
    else if (EqualFoldASCII(name, "gzip") || EqualFoldASCII(name, "x-gzip")) gzip = *q;
    else if (name == "*") any = *q;
  }
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  if (!have_br) br = 0;
  if (!have_gzip) gzip = 0;
  if (br > 0 && br >= gzip) return "br";
  if (gzip > 0) return "gzip";
  return "";
}

}  // namespace skyvane::net
