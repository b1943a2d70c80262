// Building request addresses and form bodies from parts, each part encoded. Shared by every
// outbound platform client (live sites, share-link parsers, the Douyin chat client).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace skyvane::net {

using QueryPairs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `base` (scheme, host, optional path prefix) + `path` + the query, each part encoded.
std::string BuildURL(std::string_view base, std::string_view path, QueryPairs query = {});
// application/x-www-form-urlencoded text of the pairs, in order.
std::string FormEncode(QueryPairs pairs);

}  // namespace skyvane::net
