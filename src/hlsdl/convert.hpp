// The HLS downloader: an m3u8 address in, one MP4 file out, without ffmpeg. Segments are
// fetched one after another and streamed (decrypted when AES-128, demuxed, written to the
// MP4) as their bytes come; only H.264, AAC and MPEG audio in MPEG-TS segments are carried.
// Discontinuities (marked, or timestamps that restart or jump) are joined into one timeline.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hlsdl/fetch.hpp"

namespace skyvane::hlsdl {

// Progress in percent: 2..96 while segments come in, 98 while the index is written, 100
// once the file is in place.
using ProgressFunc = std::function<void(double percent)>;

struct ConvertOptions {
  RetryPolicy retry;
  FetchLimits limits;
};

// Downloads the stream at `url` into `out`. The work happens in `out` + ".part", which is
// renamed into place only on success; on failure nothing is left at either path.
Result<void> Convert(const Context& ctx, const std::string& url, const std::filesystem::path& out,
                     ProgressFunc progress, ConvertOptions options = {});

}  // namespace skyvane::hlsdl
