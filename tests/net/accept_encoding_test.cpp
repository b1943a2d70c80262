// Choosing the coding of a precompressed answer from Accept-Encoding.
#include <gtest/gtest.h>

#include "net/accept_encoding.hpp"

using skyvane::net::PickContentEncoding;

TEST(PickContentEncoding, FollowsTheClientsWeights) {
  struct Case {
    const char* header;
    bool br, gzip;
    const char* want;
  };
  const Case cases[] = {
      {"", true, true, ""},                          // no header: identity
      {"gzip, deflate, br, zstd", true, true, "br"},  // a browser's list: Brotli is smaller
      {"gzip, deflate, br", false, true, "gzip"},     // only what we hold
      {"gzip, deflate", true, false, ""},
      {"GZIP", true, true, "gzip"},                 // names are case-insensitive
      {"x-gzip", true, true, "gzip"},
      {"br;q=0, gzip", true, true, "gzip"},         // q=0 refuses
      {"br;q=0.5, gzip;q=0.8", true, true, "gzip"}, // higher weight wins
      {"br; Q = 0.9 , gzip;q=0.9", true, true, "br"},
      {"*", true, true, "br"},                      // the wildcard stands for both
      {"*;q=0", true, true, ""},
      {"*;q=0, gzip", true, true, "gzip"},
      {"identity", true, true, ""},
      {"br;q=2, gzip", true, true, "gzip"},         // a malformed weight is ignored
      {"br;q=abc", true, true, ""},
      {",,; ;q", true, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickContentEncoding(c.header, c.br, c.gzip), c.want) << "Accept-Encoding: " << c.header;
  }
}
