// Choosing a content coding from a request's Accept-Encoding header.
#pragma once

#include <string_view>

namespace skyvane::net {

// The coding to answer with, among the ones we hold ("br", "gzip"), or "" for identity.
// The client's q-values decide (q=0 refuses a coding, "*" stands for the unnamed ones);
// on equal weight Brotli wins, being the smaller. No header means identity.
std::string_view PickContentEncoding(std::string_view accept_encoding, bool have_br, bool have_gzip);

}  // namespace skyvane::net
