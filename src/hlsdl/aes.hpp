// AES-128-CBC decryption of HLS segments.
#pragma once

#include <string>

#include "core/error.hpp"
#include "hlsdl/playlist.hpp"

namespace skyvane::hlsdl {

// Decrypts `data` in place. When the last byte n is 1..16 (and no larger than the data) the
// last n bytes are dropped as padding; the padding bytes themselves are not checked, since
// some packagers fill them carelessly.
Result<void> aes128Decrypt(std::string& data, const Bytes16& key, const Bytes16& iv);

// The IV of a segment without one: its media sequence number, 16 bytes big-endian.
Bytes16 sequenceIV(std::uint64_t seq);

}  // namespace skyvane::hlsdl
