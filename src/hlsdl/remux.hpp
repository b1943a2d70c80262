// Streams our own MPEG-TS demuxer does not read go through libavformat instead: fMP4 (CMAF)
// segments after their init section, and MPEG-TS carrying H.265 or AC-3/E-AC-3. The bytes,
// in playlist order, are one input; its audio and video packets are copied into the MP4 as
// they are (H.265 as 'hvc1' with its hvcC box).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace skyvane::hlsdl {

// Stream types (PMT) that only the libavformat path carries.
inline constexpr std::uint8_t kStreamH265 = 0x24;
inline constexpr std::uint8_t kStreamAC3 = 0x81;
inline constexpr std::uint8_t kStreamEAC3 = 0x87;

// Whether a transport stream announcing `types` needs the libavformat path: it has a stream
// only that path carries (whatever else it announces).
bool NeedsRemux(const std::vector<std::uint8_t>& types);

enum class RemuxInput { MPEGTS, FMP4 };

// Fills `buf` with the next bytes of the stream: how many (0 at its end), or the failure
// that ends the download.
using ReadFunc = std::function<Result<std::size_t>(std::span<std::uint8_t> buf)>;

// Reads the whole input through `read` and writes the MP4 through `fd` (open, seekable; the
// caller syncs and closes it). A failure `read` answered comes back as it was.
Result<void> Remux(RemuxInput input, const ReadFunc& read, int fd);

}  // namespace skyvane::hlsdl
