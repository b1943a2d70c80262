// The embedded interface through the real server: precompressed copies are served with
// Content-Encoding when the client accepts them, the plain bytes otherwise.
#include <gtest/gtest.h>

#include <zlib.h>

#include "support/test_server.hpp"
#include "ui/assets.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

std::string Gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string{};
}

class UIAssetsTest : public AppServerTest {};

TEST_F(UIAssetsTest, CompressedCopiesAreServedToClientsThatAcceptThem) {
  StartApp();
  // The script bundle is the largest file and always worth compressing.
  const ui::Asset* bundle = nullptr;
  for (const auto& a : ui::Assets()) {
    if (a.path.starts_with("assets/") && a.path.ends_with(".js") && (!bundle || a.body.size() > bundle->body.size())) {
      bundle = &a;
    }
  }
  ASSERT_NE(bundle, nullptr);
  ASSERT_FALSE(bundle->gzip.empty());
  ASSERT_FALSE(bundle->brotli.empty());
  EXPECT_LT(bundle->gzip.size(), bundle->body.size() / 2);
  std::string target = "/ui/" + std::string(bundle->path);

  auto plain = Do("GET", target);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->HasHeader("Content-Encoding"));
  EXPECT_EQ(plain->Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain->body, bundle->body);

  auto gz = Do("GET", target, {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gz->Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(gz->Header("Content-Length"), std::to_string(bundle->gzip.size()));
  EXPECT_EQ(Gunzip(gz->body), bundle->body);

  auto br = Do("GET", target, {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(br);
  EXPECT_EQ(br->Header("Content-Encoding"), "br");
  EXPECT_EQ(br->body, bundle->brotli);

  auto index = Do("GET", "/ui/", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(Gunzip(index->body).find("<html"), std::string::npos);
}

}  // namespace
