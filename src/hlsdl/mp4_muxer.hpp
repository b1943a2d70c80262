// The MP4 writer of the HLS downloader, over libavformat's MP4 muxer. Frames arrive as
// MPEG-TS carries them (Annex B H.264, ADTS AAC, MPEG audio) with 90 kHz timestamps; the
// file is written as they come, with the index at the end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace skyvane::hlsdl {

enum class TrackCodec { H264, AAC, MP3 };

class Mp4Muxer {
 public:
  // Writes through `fd` (open for writing, seekable); the descriptor stays the caller's.
  static Result<std::unique_ptr<Mp4Muxer>> Create(int fd);
  ~Mp4Muxer();
  Mp4Muxer(const Mp4Muxer&) = delete;
  Mp4Muxer& operator=(const Mp4Muxer&) = delete;

  // A track configured from its first frame, which must carry SPS and PPS (H.264), an ADTS
  // header (AAC) or an MPEG audio header (MP3). Answers its id (1, 2, ...).
  Result<int> AddTrack(TrackCodec codec, std::string_view first_frame);
  // The MP4 header lists every track, so frames are held back until `n` tracks exist (or
  // until the held frames span 10 s or 16 MiB, or the trailer comes). Tracks cannot be
  // added once the header is out.
  void ExpectTracks(int n);
  bool HeaderWritten() const { return header_written_; }

  // Timestamps are 90 kHz; missing ones are filled in, and decoding times that do not
  // increase are nudged forward, since the MP4 index cannot express either.
  Result<void> WriteFrame(int track, std::string_view frame, std::int64_t pts, std::int64_t dts);
  // Writes what is held back and the index. The caller then syncs and closes the file.
  Result<void> WriteTrailer();

 private:
  struct Track;
  struct Pending {
    int track;
    AVPacket* pkt;
  };

  explicit Mp4Muxer(int fd);
  Result<void> MaybeWriteHeader();
  Result<void> WriteHeader();
  Result<void> Accept(Track& t, AVPacket* pkt);
  Result<void> Emit(Track& t, AVPacket* pkt);

  int fd_;
  AVFormatContext* oc_ = nullptr;
  std::vector<std::unique_ptr<Track>> tracks_;
  int expected_ = 2;
  bool header_written_ = false;
  std::deque<Pending> pending_;
  std::int64_t pending_bytes_ = 0;
  std::int64_t base_ = 0;  // subtracted from every timestamp so the file starts at 0
};

}  // namespace skyvane::hlsdl
