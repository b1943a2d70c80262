#include "hlsdl/aes.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace skyvane::hlsdl {

Result<void> aes128Decrypt(std::string& data, const Bytes16& key, const Bytes16& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return Fail(Error::New("初始化解密器失败"));
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (data.empty() || data.size() % 16 != 0) return Fail(Error::New("加密分片长度异常，无法解密"));
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  // EVP takes an int length: decrypt in slices (CBC state carries over between calls).
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t off = 0; off < data.size(); off += kSlice) {
    int n = static_cast<int>(std::min(kSlice, data.size() - off));
    int out = 0;
    if (EVP_DecryptUpdate(ctx.get(), p + off, &out, p + off, n) != 1 || out != n) {
      return Fail(Error::New("加密分片长度异常，无法解密"));
    }
  }
  unsigned pad = static_cast<unsigned char>(data.back());
  if (pad >= 1 && pad <= 16 && pad <= data.size()) data.resize(data.size() - pad);
  return {};
}

Bytes16 sequenceIV(std::uint64_t seq) {
  Bytes16 iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(seq >> (8 * i));
  return iv;
}

}  // namespace skyvane::hlsdl
