// AES-128-CBC segment decryption: padding handling and the refusals.
#include <gtest/gtest.h>

#include "fakes/fake_hls_server.hpp"
#include "hlsdl/aes.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;

namespace {

constexpr Bytes16 kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(HlsAes, RoundTripDropsPadding) {
  // The lengths sit around the 16-byte block. Padding always adds 1 to 16 bytes, so 0 and 16 gain
  // a whole block of it, 15 gains one byte and 17 gains fifteen.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 4096u}) {
    std::string clear(len, '\0');
    for (std::size_t i = 0; i < len; ++i) clear[i] = static_cast<char>(i * 7);
    std::string data = fakes::EncryptSegment(clear, kKey, sequenceIV(100));
    ASSERT_TRUE(aes128Decrypt(data, kKey, sequenceIV(100))) << len;
    EXPECT_EQ(data, clear) << len;
  }
}

TEST(HlsAes, StreamedInAnyPiecesAsWhole) {
  std::string clear(5000, '\0');
  for (std::size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<char>(i * 13);
  const std::string cipher = fakes::EncryptSegment(clear, kKey, sequenceIV(7));
  // Pieces of 1, 15, 17 and 1000 bytes end inside cipher blocks, so the stream must carry the rest
  // over to the next Update. 8192 takes the whole cipher in one call: 5000 bytes pad to 5008, of
  // which 4992 come out before Finish and 8 after it.
  for (std::size_t piece : {1u, 15u, 16u, 17u, 1000u, 8192u}) {
    Aes128Stream aes(kKey, sequenceIV(7));
    std::string out;
    for (std::size_t at = 0; at < cipher.size(); at += piece) {
      ASSERT_TRUE(aes.Update(std::string_view(cipher).substr(at, piece), out)) << piece;
    }
    // The last block, which holds the padding, waits for Finish.
    EXPECT_EQ(out.size(), cipher.size() - 16) << piece;
    ASSERT_TRUE(aes.Finish(out)) << piece;
    EXPECT_EQ(out, clear) << piece;
  }
}

TEST(HlsAes, PaddingThatIsNotPaddingIsKept) {
  // A last byte of 0 (or above 16) cannot be padding: everything stays.
  for (char last : {'\0', '\x11'}) {
    std::string clear(32, 'a');
    clear.back() = last;
    // Encrypt 32 bytes plus a full padding block, then drop that block's ciphertext.
    std::string data = fakes::EncryptSegment(clear, kKey, {}).substr(0, 32);
    // In CBC a block needs only itself and the one before it, so the first 32 bytes still decrypt
    // without the dropped block.
    ASSERT_TRUE(aes128Decrypt(data, kKey, {}));
    EXPECT_EQ(data, clear);
  }
}

TEST(HlsAes, LengthsThatAreNotWholeBlocks) {
  for (std::size_t len : {0u, 15u, 33u}) {
    std::string data(len, 'x');
    auto r = aes128Decrypt(data, kKey, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "加密分片长度异常，无法解密");
  }
}

TEST(HlsAes, SequenceIVIsBigEndian) {
  Bytes16 want{};
  want[14] = 0x01;
  want[15] = 0x02;
  EXPECT_EQ(sequenceIV(0x0102), want);
  // The number fills the last eight bytes, 8 to 15, so even the largest one leaves byte 7 at zero.
  EXPECT_EQ(sequenceIV(0xFFFFFFFFFFFFFFFFull)[8], 0xFF);
  EXPECT_EQ(sequenceIV(0xFFFFFFFFFFFFFFFFull)[7], 0x00);
}

}  // namespace
