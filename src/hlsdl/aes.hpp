// AES-128-CBC decryption of HLS segments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "hlsdl/playlist.hpp"

struct evp_cipher_ctx_st;

namespace skyvane::hlsdl {

// Decrypts a segment as its bytes arrive. The last whole block is held back until Finish,
// since only the end of the segment tells whether it carries padding. When the last byte n
// is 1..16 the last n bytes are dropped as padding; the padding bytes themselves are not
// checked, since some packagers fill them carelessly.
class Aes128Stream {
 public:
  Aes128Stream(const Bytes16& key, const Bytes16& iv);
  ~Aes128Stream();
  Aes128Stream(const Aes128Stream&) = delete;
  Aes128Stream& operator=(const Aes128Stream&) = delete;

  // Appends to `out` the clear bytes that `in` completes.
  Result<void> Update(std::string_view in, std::string& out);
  // Appends the held-back block without its padding; fails unless the segment was a whole
  // number of blocks (and not empty).
  Result<void> Finish(std::string& out);

 private:
  Result<void> Decrypt(std::string_view in, std::string& out);

  std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> ctx_;
  bool ready_ = false;
  std::string pending_;  // cipher bytes not decrypted yet: the last block and any partial one
};

// Decrypts a whole segment in place (see Aes128Stream).
Result<void> aes128Decrypt(std::string& data, const Bytes16& key, const Bytes16& iv);

// The IV of a segment without one: its media sequence number, 16 bytes big-endian.
Bytes16 sequenceIV(std::uint64_t seq);

}  // namespace skyvane::hlsdl
