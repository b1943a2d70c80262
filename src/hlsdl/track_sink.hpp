// Where the demuxer's frames go: one video and one audio track of the MP4, created when
// their first frame arrives, on one continuous timeline (see timeline.hpp), and the first
// failure, which stops everything after it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "hlsdl/mp4_muxer.hpp"
#include "hlsdl/timeline.hpp"
#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

class TrackSink {
 public:
  explicit TrackSink(Mp4Muxer& mux) : mux_(mux) {}

  // The demuxer's per-frame callback.
  void OnFrame(const Frame& f);
  // The stream types the program tables announce: tells the muxer how many tracks to wait
  // for before it writes the file header.
  void Announce(const std::vector<std::uint8_t>& types);
  // The playlist marked a discontinuity: the frames from here on start a new timeline.
  void Discontinuity();

  // The message for a stream this downloader cannot carry (an unsupported codec).
  std::optional<std::string> Fatal() const;
  std::optional<Error> WriteError() const;
  bool HasTrack() const;

 private:
  void Write(int track, const Frame& f, std::int64_t duration);

  Mp4Muxer& mux_;
  mutable std::mutex mu_;
  Timeline timeline_;
  int video_ = 0;  // track ids; 0 until created
  int audio_ = 0;
  std::optional<Error> write_err_;
  std::optional<std::string> fatal_;
  bool late_logged_ = false;
};

}  // namespace skyvane::hlsdl
