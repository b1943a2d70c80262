// A local HLS origin for downloader tests: media made by ffmpeg at test time (cached for
// the process), playlists written by the test, optional AES-128 encryption done here with
// OpenSSL, and per-path failures to exercise retries.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <set>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_http_origin.hpp"

namespace skyvane::fakes {

struct MediaRecipe {
  std::string video = "libx264";  // ffmpeg encoder; empty for none
  std::string audio = "aac";      // ffmpeg encoder; empty for none
  double seconds = 6;
  double segment_seconds = 1;
  std::string size = "160x120";
  double ts_offset = 0;  // seconds added to every timestamp (95441 makes them wrap at 2^33 early on)
  bool zero_start = false;  // timestamps from 0 instead of the muxer's usual 1.4 s
  double audio_delay = 0;   // seconds of the picture before the sound starts
  int gop = 25;             // frames between key frames (25 a second); segments cut only there
  bool fmp4 = false;        // fMP4 (CMAF) segments after an init section instead of MPEG-TS
};

struct HlsMedia {
  std::vector<std::string> segments;  // MPEG-TS bytes, or fMP4 fragments after `init`
  std::string init;                   // fMP4: the init section (#EXT-X-MAP); empty for MPEG-TS
  std::vector<std::string> extinf;    // the "#EXTINF:" values ffmpeg wrote
  std::string dir;                    // where ffmpeg wrote them
};

// Encodes a test pattern (testsrc, sine) into an HLS rendition; generated once per recipe and
// process. Fails the calling test (and answers empty media) when ffmpeg cannot.
const HlsMedia& GenerateMedia(const MediaRecipe& recipe);

using Key16 = std::array<std::uint8_t, 16>;

// AES-128-CBC with PKCS#7 padding, as packagers encrypt segments.
std::string EncryptSegment(const std::string& clear, const Key16& key, const Key16& iv);

// How FakeHlsServer::PublishMedia writes and serves a media playlist.
struct PublishOptions {
  std::optional<Key16> key;        // AES-128 when set
  std::optional<Key16> iv;         // written as IV=0x...; else the media sequence IV applies
  std::uint64_t media_sequence = 0;
  std::string key_uri = "key.bin";  // as written in the playlist (relative to it)
  std::string iv_text;              // overrides how the IV is written, when not empty
};

class FakeHlsServer {
 public:
  FakeHlsServer();
  ~FakeHlsServer();

  void Serve(const std::string& path, std::string body);
  // The first answers to `path` are these statuses (with a short body), then the body.
  void FailFirst(const std::string& path, std::vector<int> statuses);
  // Answers `path` with a 302 to `location`.
  void Redirect(const std::string& path, std::string location);
  // Answers `path` with `head` and then MPEG-TS null packets up to `size` bytes in all,
  // made as they are sent, so that no body of that size exists anywhere. With `declared`
  // the answer has a Content-Length; without, the body ends with the connection.
  void ServeLarge(const std::string& path, std::string head, std::int64_t size, bool declared);
  // Body bytes sent so far for `path` (ServeLarge routes).
  std::int64_t Sent(const std::string& path) const;
  // The next answer to `path` declares its whole body but sends only the first `bytes` of
  // it, then closes the connection; later answers are whole.
  void CutFirst(const std::string& path, std::size_t bytes);
  // Answers `path` with headers that promise more than `head`, sends `head`, then nothing
  // until the server stops.
  void ServeStalled(const std::string& path, std::string head);
  // Requests for `path` wait until Release (or the server stops) before they are answered.
  void Hold(const std::string& path);
  void Release(const std::string& path);

  // Every later answer waits this long before its first byte (a distant host).
  void SetLatency(std::chrono::milliseconds latency);
  // Bodies of plain answers are sent at most this fast on each connection; 0: no cap.
  void SetRate(std::int64_t bytes_per_second);
  // The most segment requests (".ts") that were being answered at one time.
  int MaxInFlight() const;

  // Serves `media` under `dir` ("/a/" → "/a/index.m3u8", "/a/seg0.ts", ...); answers the
  // playlist's address.
  std::string PublishMedia(const std::string& dir, const HlsMedia& media, const PublishOptions& opts = {});

  std::string URL(const std::string& path) const { return origin_.URL(path); }
  int Port() const { return origin_.Port(); }
  // Requests received for `path` (query ignored).
  int Hits(const std::string& path) const;
  std::vector<FakeRequest> Requests() const { return origin_.Requests(); }

 private:
  struct Route {
    int status = 200;
    std::string body;
    std::string location;
    std::vector<int> fail_first;
    std::int64_t large = -1;  // ServeLarge: the body's size
    bool declared = false;
    std::optional<std::size_t> cut;  // CutFirst
    bool stall = false;              // ServeStalled
  };
  void SendLarge(const std::string& path, const Route& route, FakeConn& conn);
  void Handle(const FakeRequest& req, FakeConn& conn);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::set<std::string> held_;
  std::map<std::string, std::int64_t> sent_;
  std::chrono::milliseconds latency_{0};
  std::int64_t rate_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  FakeHttpOrigin origin_;
};

}  // namespace skyvane::fakes
