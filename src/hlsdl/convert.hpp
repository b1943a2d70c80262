// The HLS downloader: an m3u8 address in, one MP4 file out, without ffmpeg. Several
// segments are fetched at once (decrypted when AES-128) into a work directory, and handed to
// the demuxer and the MP4 writer strictly in playlist order; only H.264, AAC and MPEG audio
// in MPEG-TS segments are carried. Discontinuities (marked, or timestamps that restart or
// jump) are joined into one timeline. Live playlists (no end mark) are refused.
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

// Segments in flight or fetched but not yet written at most (the window), by default.
inline constexpr int kDefaultConcurrency = 8;
inline constexpr int kMaxConcurrency = 32;

struct ConvertOptions {
  RetryPolicy retry;
  FetchLimits limits;
  // Segments fetched at once, 1..kMaxConcurrency (out of range: the default). Segments are
  // fetched at most this far ahead of the one being written, which bounds the disk and
  // memory a download holds beyond the output.
  int concurrency = kDefaultConcurrency;
  // Where fetched segments are kept so that a failed download can be continued. Empty: a
  // directory beside the output, removed however the download ends. Set: a download that
  // fails leaves it (with a small record of the address and the playlist), and the next
  // download given the same directory, address and playlist fetches only what is missing.
  std::filesystem::path resume_dir;
};

// Downloads the stream at `url` into `out`. The MP4 is written to `out` + ".part", which is
// renamed into place only on success; on failure nothing is left at either path (nor
// anything else, unless `resume_dir` asks to keep the fetched segments).
Result<void> Convert(const Context& ctx, const std::string& url, const std::filesystem::path& out,
                     ProgressFunc progress, ConvertOptions options = {});

}  // namespace skyvane::hlsdl
