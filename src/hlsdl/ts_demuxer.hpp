// An MPEG-TS demuxer fed with successive byte chunks (one segment after another). It reads
// the program tables, reassembles PES packets and hands out one frame at a time with the
// stream type the PMT announced for it: a whole PES payload for video, and single frames
// for ADTS and MPEG audio, whose PES packets usually hold several. State carries across
// chunks, so packets and frames may straddle segment boundaries.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace skyvane::hlsdl {

inline constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

inline constexpr std::uint8_t kStreamMPEG1Audio = 3;
inline constexpr std::uint8_t kStreamMPEG2Audio = 4;
inline constexpr std::uint8_t kStreamAAC = 15;
inline constexpr std::uint8_t kStreamH264 = 27;

struct Frame {
  std::uint8_t stream_type = 0;
  std::string_view data;  // valid during the callback only
  // 90 kHz; unwrapped past the 33-bit roll-over; kNoTimestamp when unknown.
  std::int64_t pts = kNoTimestamp;
  std::int64_t dts = kNoTimestamp;
};

class TsDemuxer {
 public:
  using FrameFunc = std::function<void(const Frame&)>;
  explicit TsDemuxer(FrameFunc on_frame) : on_frame_(std::move(on_frame)) {}

  // Fails only when a chunk holds no transport packet at all.
  Result<void> Feed(std::string_view bytes);
  // A segment fed in pieces as they arrive: a piece may well fall between packets, so the
  // segment is judged as a whole. FeedPiece fails once the segment's first MiB held no
  // packet, EndSegment when the whole segment (a packet long or more) held none.
  void BeginSegment();
  Result<void> FeedPiece(std::string_view bytes);
  Result<void> EndSegment();
  // End of the stream: hands out the PES packets still open.
  void Flush();
  // The stream starts over (a playlist discontinuity): what is open is handed out, and
  // nothing before is used to read what follows (partial frames, timestamp history).
  void Discontinuity();
  // The stream types of the elementary streams the program tables announced so far.
  std::vector<std::uint8_t> AnnouncedTypes() const;

 private:
  struct Section {
    std::string buf;
    bool active = false;
  };
  struct Pes {
    std::uint8_t type = 0;
    std::string buf;
    bool active = false;
    std::int64_t last_ts = kNoTimestamp;  // for unwrapping
    // Audio: bytes of a frame that continues in the next PES, and the running clock.
    std::string carry;
    std::int64_t anchor = kNoTimestamp;
    std::int64_t anchor_samples = 0;
    int anchor_rate = 0;
  };

  // Demuxes the whole packets of `bytes` (after what the last call left); answers how many.
  std::size_t Consume(std::string_view bytes);
  void Packet(const std::uint8_t* p);
  void SectionData(int pid, std::string_view payload, bool unit_start);
  void ParseSections(int pid, Section& s);
  void OnSection(int pid, std::string_view section);
  void PesData(Pes& pes, std::string_view payload, bool unit_start);
  void FinishPes(Pes& pes);
  void SplitAudio(Pes& pes, std::string_view payload, std::int64_t pts);
  std::int64_t Unwrap(Pes& pes, std::int64_t raw);

  FrameFunc on_frame_;
  std::string partial_;  // an incomplete packet at the end of the last chunk
  std::int64_t segment_bytes_ = 0;
  std::int64_t segment_packets_ = 0;
  std::map<int, Section> sections_;
  std::vector<int> pmt_pids_;
  std::map<int, Pes> streams_;
};

}  // namespace skyvane::hlsdl
