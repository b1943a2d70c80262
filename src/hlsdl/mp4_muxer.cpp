#include "hlsdl/mp4_muxer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log.hpp"
#include "hlsdl/es_audio.hpp"
#include "hlsdl/es_h264.hpp"
#include "hlsdl/libav.hpp"
#include "hlsdl/libav_io.hpp"
#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr AVRational kTimeBase{1, 90000};
constexpr std::int64_t kMaxHeldSpan = 10 * 90000;
constexpr std::int64_t kMaxHeldBytes = 16 << 20;

// libavformat's own messages go to the process log, errors only: the results we act on
// come back as return codes.
void QuietLibav() {
  static std::once_flag once;
  std::call_once(once, [] {
    Av().av_log_set_level(AV_LOG_ERROR);
    Av().av_log_set_callback([](void* avcl, int level, const char* fmt, va_list vl) {
      if (level > Av().av_log_get_level()) return;
      char line[1024];
      int print_prefix = 1;
      Av().av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
      std::string_view text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      if (!text.empty()) log::Printf("hlsdl: {}", text);
    });
  });
}

// The picture size from the SPS, read by libavcodec's H.264 parser.
std::pair<int, int> PictureSize(std::string_view au) {
  AVCodecParserContext* parser = Av().av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* avctx = Av().avcodec_alloc_context3(nullptr);
  std::pair<int, int> size{0, 0};
  if (parser != nullptr && avctx != nullptr) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::vector<std::uint8_t> padded(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), au.data(), au.size());
    std::uint8_t* out = nullptr;
    int out_size = 0;
    Av().av_parser_parse2(parser, avctx, &out, &out_size, padded.data(), static_cast<int>(au.size()), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    size = {parser->width, parser->height};
  }
  Av().av_parser_close(parser);
  Av().avcodec_free_context(&avctx);
  return size;
}

// A 90 kHz value in the units of `tb`, rounded to the nearest (halves away from zero).
std::int64_t From90k(std::int64_t v, AVRational tb) {
  const __int128 num = static_cast<__int128>(v) * tb.den;
  const __int128 den = static_cast<__int128>(90000) * tb.num;
  const __int128 q = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
  return static_cast<std::int64_t>(q);
}

Result<void> SetExtradata(AVCodecParameters* par, std::string_view bytes) {
  par->extradata = static_cast<std::uint8_t*>(Av().av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return Fail(Error::New("out of memory"));
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return {};
}

}  // namespace

struct Mp4Muxer::Track {
  TrackCodec codec;
  AVStream* st = nullptr;
  std::int64_t nominal = 0;        // a frame's length when nothing better is known (90 kHz)
  // Once the header is out, in the track's own time base: the MP4 muxer picks one per
  // track (the sample rate for audio), and refuses a decoding time that does not increase
  // in it, so that is where the order is kept.
  std::int64_t last_dts = kNoTimestamp;
  std::int64_t last_duration = 0;
  AVPacket* held = nullptr;        // written once the next frame tells its duration
  std::int64_t pending_min = kNoTimestamp, pending_max = kNoTimestamp;

  ~Track() { Av().av_packet_free(&held); }
};

Result<std::unique_ptr<Mp4Muxer>> Mp4Muxer::Create(int fd) {
  if (auto av = LoadLibAV(); !av) return Fail(av.error());
  QuietLibav();
  std::unique_ptr<Mp4Muxer> m(new Mp4Muxer(fd));
  int rc = Av().avformat_alloc_output_context2(&m->oc_, nullptr, "mp4", nullptr);
  if (rc < 0 || m->oc_ == nullptr) return Fail(Error::New(AVError(rc)));
  auto* buf = static_cast<unsigned char*>(Av().av_malloc(kAVIOBufferSize));
  if (buf == nullptr) return Fail(Error::New("out of memory"));
  m->oc_->pb = Av().avio_alloc_context(buf, kAVIOBufferSize, 1, &m->fd_, nullptr, AVWriteToFd, AVSeekFd);
  if (m->oc_->pb == nullptr) {
    Av().av_free(buf);
    return Fail(Error::New("out of memory"));
  }
  m->oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Write when the buffer is full, not after every frame: the file is read only when done.
  m->oc_->flush_packets = 0;
  return m;
}

Mp4Muxer::Mp4Muxer(int fd) : fd_(fd) {}

Mp4Muxer::~Mp4Muxer() {
  for (auto& p : pending_) Av().av_packet_free(&p.pkt);
  tracks_.clear();
  if (oc_ != nullptr) {
    if (oc_->pb != nullptr) {
      Av().av_freep(&oc_->pb->buffer);
      Av().avio_context_free(&oc_->pb);
    }
    Av().avformat_free_context(oc_);
  }
}

Result<int> Mp4Muxer::AddTrack(TrackCodec codec, std::string_view first) {
  if (header_written_) return Fail(Error::New("MP4 header already written"));
  auto t = std::make_unique<Track>();
  t->codec = codec;
  AVStream* st = Av().avformat_new_stream(oc_, nullptr);
  if (st == nullptr) return Fail(Error::New("out of memory"));
  st->time_base = kTimeBase;
  AVCodecParameters* par = st->codecpar;
  if (codec == TrackCodec::H264) {
    std::string sets = h264::ParameterSets(first);
    if (sets.empty()) return Fail(Error::New("H.264 track without SPS/PPS"));
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    std::tie(par->width, par->height) = PictureSize(first);
    if (auto r = SetExtradata(par, sets); !r) return Fail(r.error());
    t->nominal = 3600;  // 25 frames per second, for a last frame nothing follows
  } else {
    auto h = codec == TrackCodec::AAC ? ParseADTS(first) : ParseMPEGAudio(first);
    if (!h) return Fail(Error::New("audio track without a frame header"));
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec == TrackCodec::AAC ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
    par->sample_rate = h->sample_rate;
    par->frame_size = h->samples;
    Av().av_channel_layout_default(&par->ch_layout, h->channels > 0 ? h->channels : 2);
    if (codec == TrackCodec::AAC) {
      if (auto r = SetExtradata(par, AudioSpecificConfig(*h)); !r) return Fail(r.error());
    }
    t->nominal = static_cast<std::int64_t>(h->samples) * 90000 / h->sample_rate;
  }
  t->st = st;
  tracks_.push_back(std::move(t));
  return static_cast<int>(tracks_.size());
}

void Mp4Muxer::ExpectTracks(int n) { expected_ = n; }

Result<void> Mp4Muxer::WriteFrame(int track, std::string_view frame, std::int64_t pts, std::int64_t dts) {
  if (track < 1 || track > static_cast<int>(tracks_.size())) return Fail(Errorf("no track {}", track));
  Track& t = *tracks_[track - 1];
  if (t.codec == TrackCodec::AAC) {
    // MP4 keeps the raw AAC frame; its header lives once in the track's configuration.
    if (auto h = ParseADTS(frame); h && h->header_size <= frame.size()) frame.remove_prefix(h->header_size);
  }
  AVPacket* pkt = Av().av_packet_alloc();
  if (pkt == nullptr || Av().av_new_packet(pkt, static_cast<int>(frame.size())) < 0) {
    Av().av_packet_free(&pkt);
    return Fail(Error::New("out of memory"));
  }
  std::memcpy(pkt->data, frame.data(), frame.size());
  pkt->pts = pts == kNoTimestamp ? AV_NOPTS_VALUE : pts;
  pkt->dts = dts == kNoTimestamp ? AV_NOPTS_VALUE : dts;
  pkt->stream_index = track - 1;
  if (t.codec != TrackCodec::H264 || h264::IsKeyFrame(frame)) pkt->flags |= AV_PKT_FLAG_KEY;

  if (header_written_) return Accept(t, pkt);
  pending_.push_back({track, pkt});
  pending_bytes_ += pkt->size;
  if (std::int64_t ts = dts != kNoTimestamp ? dts : pts; ts != kNoTimestamp) {
    t.pending_min = t.pending_min == kNoTimestamp ? ts : std::min(t.pending_min, ts);
    t.pending_max = t.pending_max == kNoTimestamp ? ts : std::max(t.pending_max, ts);
  }
  return MaybeWriteHeader();
}

Result<void> Mp4Muxer::MaybeWriteHeader() {
  bool ready = static_cast<int>(tracks_.size()) >= expected_ || pending_bytes_ >= kMaxHeldBytes;
  for (const auto& t : tracks_) {
    if (t->pending_min != kNoTimestamp && t->pending_max - t->pending_min >= kMaxHeldSpan) ready = true;
  }
  return ready ? WriteHeader() : Result<void>{};
}

Result<void> Mp4Muxer::WriteHeader() {
  if (tracks_.empty()) return Fail(Error::New("no tracks"));
  // The earliest timestamp of any track becomes zero; tracks that start later keep their
  // offset (an edit list in the file), so sound and picture stay in step.
  std::int64_t base = kNoTimestamp;
  for (const auto& t : tracks_) {
    if (t->pending_min != kNoTimestamp) base = base == kNoTimestamp ? t->pending_min : std::min(base, t->pending_min);
  }
  base_ = base == kNoTimestamp ? 0 : base;
  int rc = Av().avformat_write_header(oc_, nullptr);
  if (rc < 0) return Fail(Error::New(AVError(rc)));
  header_written_ = true;
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    if (auto r = Accept(*tracks_[p.track - 1], p.pkt); !r) return r;
  }
  pending_bytes_ = 0;
  return {};
}

Result<void> Mp4Muxer::Accept(Track& t, AVPacket* pkt) {
  const AVRational tb = t.st->time_base;
  std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  std::int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : dts;
  if (dts == AV_NOPTS_VALUE) {
    dts = t.last_dts == kNoTimestamp ? 0 : t.last_dts + std::max<std::int64_t>(t.last_duration, 1);
    pts = dts;
  } else {
    dts = From90k(dts - base_, tb);
    pts = From90k(pts - base_, tb);
  }
  // Two 90 kHz times a tick apart can round to one time in a coarser base (44.1 kHz audio):
  // the order is kept here, after rounding.
  if (t.last_dts != kNoTimestamp && dts <= t.last_dts) dts = t.last_dts + 1;
  pkt->dts = dts;
  pkt->pts = std::max(pts, dts);
  if (t.held != nullptr) {
    t.last_duration = dts - t.held->dts;
    t.held->duration = t.last_duration;
    if (auto r = Emit(t, t.held); !r) {
      Av().av_packet_free(&pkt);
      return r;
    }
  }
  Av().av_packet_free(&t.held);
  t.held = pkt;
  t.last_dts = dts;
  return {};
}

Result<void> Mp4Muxer::Emit(Track&, AVPacket* pkt) {
  // The muxer takes the packet's data; the emptied packet is freed by its owner.
  int rc = Av().av_interleaved_write_frame(oc_, pkt);
  if (rc < 0) return Fail(Error::New(AVError(rc)));
  return {};
}

Result<void> Mp4Muxer::WriteTrailer() {
  if (!header_written_) {
    if (auto r = WriteHeader(); !r) return r;
  }
  for (auto& t : tracks_) {
    if (t->held == nullptr) continue;
    t->held->duration =
        t->last_duration > 0 ? t->last_duration : std::max<std::int64_t>(From90k(t->nominal, t->st->time_base), 1);
    auto r = Emit(*t, t->held);
    Av().av_packet_free(&t->held);
    if (!r) return r;
  }
  int rc = Av().av_write_trailer(oc_);
  if (rc < 0) return Fail(Error::New(AVError(rc)));
  Av().avio_flush(oc_->pb);
  if (oc_->pb->error < 0) return Fail(Error::New(AVError(oc_->pb->error)));
  return {};
}

}  // namespace skyvane::hlsdl
