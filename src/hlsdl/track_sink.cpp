#include "hlsdl/track_sink.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "hlsdl/es_audio.hpp"
#include "hlsdl/es_h264.hpp"

namespace skyvane::hlsdl {

namespace {

bool IsAudio(std::uint8_t type) {
  return type == kStreamMPEG1Audio || type == kStreamMPEG2Audio || type == kStreamAAC;
}

// An audio frame's length in 90 kHz units from its header; 0 when it has none.
std::int64_t AudioDuration(const Frame& f) {
  auto h = f.stream_type == kStreamAAC ? ParseADTS(f.data) : ParseMPEGAudio(f.data);
  if (!h || h->sample_rate <= 0) return 0;
  return static_cast<std::int64_t>(h->samples) * 90000 / h->sample_rate;
}

// A frame of 25 frames per second, until the video's own spacing is known.
constexpr std::int64_t kNominalVideoFrame = 3600;

}  // namespace

void TrackSink::OnFrame(const Frame& f) {
  std::lock_guard lk(mu_);
  if (write_err_ || fatal_) return;
  const bool audio = IsAudio(f.stream_type);
  if (!audio && f.stream_type != kStreamH264) {
    fatal_ = fmt::format("该视频包含暂不支持下载的编码（类型 {}，常见为 H.265/AC3），请换一条播放线路重试",
                         f.stream_type);
    return;
  }
  int& track = audio ? audio_ : video_;
  if (track == 0) {
    // The file header is out once every announced stream had a track (or after a long wait
    // for one): a stream that first shows up later cannot join.
    if (mux_.HeaderWritten()) {
      if (!late_logged_) log::Printf("hlsdl: 跳过开头之后才出现的流（类型 {}）", f.stream_type);
      late_logged_ = true;
      return;
    }
    // Pictures before the first SPS/PPS cannot be decoded by anyone: wait for them.
    if (!audio && h264::ParameterSets(f.data).empty()) return;
    TrackCodec codec = !audio ? TrackCodec::H264 : f.stream_type == kStreamAAC ? TrackCodec::AAC : TrackCodec::MP3;
    auto id = mux_.AddTrack(codec, f.data);
    if (!id) {
      write_err_ = id.error();
      return;
    }
    track = *id;
    timeline_.AddTrack(track, audio ? AudioDuration(f) : kNominalVideoFrame);
  }
  Write(track, f, audio ? AudioDuration(f) : 0);
}

void TrackSink::Write(int track, const Frame& f, std::int64_t duration) {
  auto ts = timeline_.Map(track, f.pts, f.dts, duration);
  if (auto r = mux_.WriteFrame(track, f.data, ts.pts, ts.dts); !r) write_err_ = r.error();
}

void TrackSink::Discontinuity() {
  std::lock_guard lk(mu_);
  timeline_.Discontinuity();
}

void TrackSink::Announce(const std::vector<std::uint8_t>& types) {
  const bool video = std::ranges::find(types, kStreamH264) != types.end();
  const bool audio = std::ranges::any_of(types, IsAudio);
  std::lock_guard lk(mu_);
  mux_.ExpectTracks(int{video} + int{audio});
}

std::optional<std::string> TrackSink::Fatal() const {
  std::lock_guard lk(mu_);
  return fatal_;
}

std::optional<Error> TrackSink::WriteError() const {
  std::lock_guard lk(mu_);
  return write_err_;
}

bool TrackSink::HasTrack() const {
  std::lock_guard lk(mu_);
  return video_ != 0 || audio_ != 0;
}

}  // namespace skyvane::hlsdl
