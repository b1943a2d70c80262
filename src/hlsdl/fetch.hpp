// Requests of one download: playlists and keys as text, segments streamed chunk by chunk,
// each with a few attempts, and a cache so that a key is fetched once per address.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hlsdl/playlist.hpp"
#include "net/http_client.hpp"

namespace skyvane::hlsdl {

// The User-Agent of every request (a phone browser: many VOD hosts serve phones only).
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
    "Safari/537.36";

// Waits between attempts: the n-th retry of a playlist or key waits n × text_step, of a
// segment n × segment_step. `sleep` performs a wait (true when it ran its full time); tests
// replace it to record the waits instead of sleeping.
struct RetryPolicy {
  std::chrono::milliseconds text_step{500};
  std::chrono::milliseconds segment_step{800};
  std::function<bool(const Context&, Clock::duration)> sleep;
};

// What one request may cost.
struct FetchLimits {
  // A request that receives nothing for this long fails (and counts as a failed attempt):
  // a host that goes silent must not hold a download for ever.
  std::chrono::milliseconds idle_timeout{30000};
  // A segment larger than this fails the download: nothing in a real stream comes near it,
  // and it bounds what one segment may cost.
  std::int64_t max_segment_bytes = std::int64_t{256} << 20;
};

// A segment exceeded FetchLimits::max_segment_bytes.
extern const Error ErrSegmentTooLarge;

struct Segment {
  std::string uri;               // absolute address
  std::optional<Bytes16> key;    // absent for clear segments
  std::optional<Bytes16> iv;     // absent when the playlist gave none
  std::uint64_t seq = 0;         // media sequence number
  bool discontinuity = false;    // an #EXT-X-DISCONTINUITY came before it
  // fMP4: the init section (#EXT-X-MAP) the segment's bytes follow, with the key that was
  // in effect where the playlist named it; null for MPEG-TS.
  std::shared_ptr<const Segment> init;
};

// Receives a segment's (decrypted) bytes in order; a failure ends the segment at once and
// is answered as it is, without another attempt.
using ChunkFunc = std::function<Result<void>(std::string_view chunk)>;

struct TextBody {
  std::string body;
  std::string final_url;  // after redirects: the base for relative addresses
};

class Downloader {
 public:
  explicit Downloader(RetryPolicy policy = {}, FetchLimits limits = {});

  // Playlists and keys: a body over 32 MiB is refused ("播放列表过大"), never cut.
  Result<TextBody> fetchText(const Context& ctx, const std::string& url) const;
  // The 16 bytes of the key at `url`, fetched once and then served from the cache.
  Result<Bytes16> fetchKey(const Context& ctx, const std::string& url);
  // Hands the segment's bytes to `sink` as they arrive, decrypted when it has a key; only
  // a chunk or two is in memory at a time. A failed attempt is retried from the start, and
  // the bytes `sink` already has are skipped, so it sees every byte once.
  Result<void> streamSegment(const Context& ctx, const Segment& seg, const ChunkFunc& sink) const;

 private:
  // One GET with the common headers; nullopt when `url` cannot make a request.
  std::optional<net::ClientRequest> newReq(const std::string& url) const;
  // Waits before attempt `attempt` (2 or 3); the Context's error when it ends first.
  std::optional<Error> waitBefore(const Context& ctx, int attempt, std::chrono::milliseconds step) const;

  net::HttpClient client_;
  RetryPolicy policy_;
  FetchLimits limits_;
  std::mutex keyMu_;
  std::map<std::string, Bytes16, std::less<>> keyCache_;
};

}  // namespace skyvane::hlsdl
