// The one operation that moves a live HTTP-FLV stream to disk: one connection, checked to be
// FLV, copied tag by tag (one write per tag) until the stream ends, fails or is stopped. It
// can roll the recording over to a new file at a tag boundary; every new file starts with the
// stream's header and the configuration tags seen so far, so that it plays on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"
#include "recorder/out_file.hpp"
#include "recorder/stop_signal.hpp"

namespace skyvane::recorder {

class TagRepair;

// The pull ended because it was asked to stop (stop signal or context); replaces any
// cancellation error so that callers can tell a requested stop from a broken stream.
extern const Error ErrStopped;  // "录制已停止"
// The upstream sent nothing for the read time-out: a live stream that stalls without closing
// ends like a broken one, so that the session reconnects.
extern const Error ErrNoData;  // "上游无数据"

inline constexpr std::chrono::seconds kPullReadTimeout{30};

// Sent when the caller's headers name no User-Agent.
inline constexpr std::string_view kPullUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/126.0.0.0 Safari/537.36";

struct PullOptions {
  // Wall-clock length of one file; zero or less means never roll over.
  std::chrono::nanoseconds SegmentDuration{0};
  // Closes the current file on the caller's side and opens the next (empty) one; the caller
  // keeps ownership of every file. Absent means never roll over.
  std::function<Result<OutFile*>()> NextFile;
  // No byte from the upstream for this long ends the pull with ErrNoData; zero or less: never.
  std::chrono::nanoseconds ReadTimeout = kPullReadTimeout;
  // Present: tags go through it (kept across the pulls of one recording) instead of being
  // copied as they come: files begin on key frames at time 0 with their own metadata, which
  // is rewritten with the true duration and seek index when the file ends (here, before
  // NextFile and before the pull returns); a changed sequence header starts a new file, and
  // a roll-over waits for a key frame. Needs NextFile: the pull fails at once without it.
  std::shared_ptr<TagRepair> Repair;
};

// Called after every tag written with the number of bytes now in the current file.
using BytesFunc = std::function<void(std::int64_t)>;

// Pulls `url` into `file` (empty, open, never closed here) and, with `opts`, into the files
// that NextFile hands over. Always ends with an error: ErrEOF when the stream ended between
// tags, ErrUnexpectedEOF inside one, ErrStopped when stopped, ErrNoData when the upstream
// fell silent (for kPullReadTimeout without `opts`), else what failed.
// `onBytes` and NextFile run on the calling thread, between tags.
Error PullFLVWithOptions(const Context& ctx, const std::string& url, const std::map<std::string, std::string>& headers,
                         OutFile* file, const StopSignal& stop, const BytesFunc& onBytes,
                         const std::optional<PullOptions>& opts);

// The same over a given client (the default one has no time limits, follows redirects and
// takes its proxy from the process environment).
Error PullFLVWithOptions(const net::HttpClient& client, const Context& ctx, const std::string& url,
                         const std::map<std::string, std::string>& headers, OutFile* file, const StopSignal& stop,
                         const BytesFunc& onBytes, const std::optional<PullOptions>& opts);

// The client the first form uses, built on first use.
const net::HttpClient& DefaultPullClient();

}  // namespace skyvane::recorder
