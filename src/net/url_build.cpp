#include "net/url_build.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace skyvane::net {

std::string BuildURL(std::string_view base, std::string_view path, QueryPairs query) {
  boost::urls::url u;
  if (auto parsed = boost::urls::parse_uri(base)) u = *parsed;
  std::string p(u.path());
  while (!p.empty() && p.back() == '/') p.pop_back();
  p += path;
  u.set_path(p);
  for (const auto& [k, v] : query) u.params().append({k, v});
  return std::string(u.buffer());
}

std::string FormEncode(QueryPairs pairs) {
  boost::urls::url u;
  for (const auto& [k, v] : pairs) u.params().append({k, v});
  return std::string(u.encoded_query());
}

}  // namespace skyvane::net
