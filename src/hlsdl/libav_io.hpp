// What our two users of libavformat (the MP4 muxer and the remuxer) share: the loaded
// library, its error texts, and output through a file descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "hlsdl/libav.hpp"

namespace skyvane::hlsdl {

// The size of the buffers given to avio_alloc_context.
inline constexpr int kAVIOBufferSize = 256 << 10;

// The library; only valid once LoadLibAV has succeeded.
const LibAV& Av();

// libavutil's text for an AVERROR code.
std::string AVError(int code);

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AVWriteBuf = const std::uint8_t*;
#else
using AVWriteBuf = std::uint8_t*;
#endif

// avio callbacks over an `int` file descriptor passed as the opaque pointer: the whole buffer
// is written (EINTR retried), and seeks include AVSEEK_SIZE.
int AVWriteToFd(void* opaque, AVWriteBuf buf, int size);
std::int64_t AVSeekFd(void* opaque, std::int64_t offset, int whence);

}  // namespace skyvane::hlsdl
