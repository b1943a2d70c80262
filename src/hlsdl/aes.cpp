#include "hlsdl/aes.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace skyvane::hlsdl {

namespace {

constexpr std::size_t kBlock = 16;

Error LengthError() { return Error::New("加密分片长度异常，无法解密"); }

}  // namespace

Aes128Stream::Aes128Stream(const Bytes16& key, const Bytes16& iv) : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
  ready_ = ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1;
  if (ready_) EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
}

Aes128Stream::~Aes128Stream() = default;

Result<void> Aes128Stream::Decrypt(std::string_view in, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + in.size());
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  // EVP takes an int length: decrypt in slices (CBC state carries over between calls).
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t off = 0; off < in.size(); off += kSlice) {
    int n = static_cast<int>(std::min(kSlice, in.size() - off));
    int got = 0;
    if (EVP_DecryptUpdate(ctx_.get(), dst + off, &got, src + off, n) != 1 || got != n) {
      out.resize(at);
      return Fail(LengthError());
    }
  }
  return {};
}

Result<void> Aes128Stream::Update(std::string_view in, std::string& out) {
  if (!ready_) return Fail(Error::New("初始化解密器失败"));
  pending_.append(in);
  // Everything up to the last whole block: that one may be the padded end.
  const std::size_t ready = pending_.size() >= kBlock ? (pending_.size() - 1) / kBlock * kBlock : 0;
  if (ready == 0) return {};
  auto r = Decrypt(std::string_view(pending_).substr(0, ready), out);
  pending_.erase(0, ready);
  return r;
}

Result<void> Aes128Stream::Finish(std::string& out) {
  if (!ready_) return Fail(Error::New("初始化解密器失败"));
  if (pending_.size() != kBlock) return Fail(LengthError());
  if (auto r = Decrypt(pending_, out); !r) return r;
  pending_.clear();
  unsigned pad = static_cast<unsigned char>(out.back());
  if (pad >= 1 && pad <= kBlock) out.resize(out.size() - pad);
  return {};
}

Result<void> aes128Decrypt(std::string& data, const Bytes16& key, const Bytes16& iv) {
  Aes128Stream aes(key, iv);
  std::string clear;
  clear.reserve(data.size());
  if (auto r = aes.Update(data, clear); !r) return r;
  if (auto r = aes.Finish(clear); !r) return r;
  data = std::move(clear);
  return {};
}

Bytes16 sequenceIV(std::uint64_t seq) {
  Bytes16 iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(seq >> (8 * i));
  return iv;
}

}  // namespace skyvane::hlsdl
