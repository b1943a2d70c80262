#include "hlsdl/remux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hlsdl/libav.hpp"
#include "hlsdl/libav_io.hpp"
#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

namespace {

// The input side: libavformat pulls bytes through `read`, and the first failure it gave is
// kept, since libavformat only passes a code on.
struct Source {
  const ReadFunc* read;
  std::optional<Error> err;
};

int ReadFrom(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<Source*>(opaque);
  auto n = (*src->read)(std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
  if (!n) {
    src->err = n.error();
    return AVERROR_EXIT;
  }
  return *n == 0 ? AVERROR_EOF : static_cast<int>(*n);
}

// Both contexts and their I/O, however Remux ends.
struct Contexts {
  AVFormatContext* in = nullptr;
  AVIOContext* in_io = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* pkt = nullptr;
  ~Contexts() {
    Av().av_packet_free(&pkt);
    if (in != nullptr) Av().avformat_close_input(&in);
    if (in_io != nullptr) {
      Av().av_freep(&in_io->buffer);
      Av().avio_context_free(&in_io);
    }
    if (out != nullptr) {
      if (out->pb != nullptr) {
        Av().av_freep(&out->pb->buffer);
        Av().avio_context_free(&out->pb);
      }
      Av().avformat_free_context(out);
    }
  }
};

}  // namespace

bool NeedsRemux(const std::vector<std::uint8_t>& types) {
  // Data streams beside them (timed ID3, SCTE-35) do not matter: libavformat skips them.
  return std::any_of(types.begin(), types.end(),
                     [](auto t) { return t == kStreamH265 || t == kStreamAC3 || t == kStreamEAC3; });
}

Result<void> Remux(RemuxInput input, const ReadFunc& read, int fd) {
  if (auto av = LoadLibAV(); !av) return Fail(av.error());
  Source src{&read, std::nullopt};
  Contexts c;
  // What failed: the input's own failure when it had one, else libavformat's code.
  auto failed = [&](std::string_view what, int rc) -> Error {
    if (src.err) return *src.err;
    return Errorf("{}: {}", what, AVError(rc));
  };

  auto* in_buf = static_cast<unsigned char*>(Av().av_malloc(kAVIOBufferSize));
  if (in_buf == nullptr) return Fail(Error::New("out of memory"));
  c.in_io = Av().avio_alloc_context(in_buf, kAVIOBufferSize, 0, &src, ReadFrom, nullptr, nullptr);
  if (c.in_io == nullptr) {
    Av().av_free(in_buf);
    return Fail(Error::New("out of memory"));
  }
  c.in = Av().avformat_alloc_context();
  if (c.in == nullptr) return Fail(Error::New("out of memory"));
  c.in->pb = c.in_io;
  c.in->flags |= AVFMT_FLAG_CUSTOM_IO;
  const AVInputFormat* format = Av().av_find_input_format(input == RemuxInput::MPEGTS ? "mpegts" : "mov");
  if (int rc = Av().avformat_open_input(&c.in, nullptr, format, nullptr); rc < 0) {
    c.in = nullptr;  // freed by the failed open
    return Fail(failed("读取分片失败", rc));
  }
  // Fills in what the container does not say (H.265 parameter sets in a transport stream).
  if (int rc = Av().avformat_find_stream_info(c.in, nullptr); rc < 0) return Fail(failed("读取分片失败", rc));

  if (int rc = Av().avformat_alloc_output_context2(&c.out, nullptr, "mp4", nullptr); rc < 0 || c.out == nullptr) {
    return Fail(Errorf("初始化 MP4 封装器失败: {}", AVError(rc)));
  }
  auto* out_buf = static_cast<unsigned char*>(Av().av_malloc(kAVIOBufferSize));
  if (out_buf == nullptr) return Fail(Error::New("out of memory"));
  int out_fd = fd;
  c.out->pb = Av().avio_alloc_context(out_buf, kAVIOBufferSize, 1, &out_fd, nullptr, AVWriteToFd, AVSeekFd);
  if (c.out->pb == nullptr) {
    Av().av_free(out_buf);
    return Fail(Error::New("out of memory"));
  }
  c.out->flags |= AVFMT_FLAG_CUSTOM_IO;
  c.out->flush_packets = 0;
  // The file starts at 0 whatever the source's clock read.
  c.out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;

  std::vector<int> map(c.in->nb_streams, -1);
  int tracks = 0;
  for (unsigned i = 0; i < c.in->nb_streams; ++i) {
    const AVCodecParameters* par = c.in->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (par->codec_id == AV_CODEC_ID_NONE) continue;
    AVStream* st = Av().avformat_new_stream(c.out, nullptr);
    if (st == nullptr) return Fail(Error::New("out of memory"));
    if (int rc = Av().avcodec_parameters_copy(st->codecpar, par); rc < 0) return Fail(failed("复制编码参数失败", rc));
    // The tag of the source container means nothing in MP4; H.265 goes as 'hvc1' (the
    // parameter sets in hvcC), the form players on every platform accept.
    st->codecpar->codec_tag = par->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
    st->time_base = c.in->streams[i]->time_base;
    map[i] = tracks++;
  }
  if (tracks == 0) return Fail(Error::New("分片里没有找到可下载的音视频数据，该线路可能已失效"));
  if (int rc = Av().avformat_write_header(c.out, nullptr); rc < 0) {
    return Fail(Errorf("该视频的编码无法封装为 MP4（{}），请换一条播放线路重试", AVError(rc)));
  }

  c.pkt = Av().av_packet_alloc();
  if (c.pkt == nullptr) return Fail(Error::New("out of memory"));
  // Per output track: how far its timestamps are moved, and the last decoding time and
  // step written. Spliced-in parts (an advert after a discontinuity) restart their clock; the
  // MP4 muxer refuses a decoding time that goes back, so they continue where the track was.
  struct TrackClock {
    std::int64_t offset = 0;
    std::int64_t last = AV_NOPTS_VALUE;
    std::int64_t step = 1;
  };
  std::vector<TrackClock> clocks(static_cast<std::size_t>(tracks));
  for (;;) {
    int rc = Av().av_read_frame(c.in, c.pkt);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return Fail(failed("读取分片失败", rc));
    const int in_index = c.pkt->stream_index;
    if (in_index >= 0 && static_cast<std::size_t>(in_index) >= map.size() &&
        static_cast<unsigned>(in_index) < c.in->nb_streams) {
      // A stream that first shows up later (a new PID): it continues the track of the same
      // kind and codec; one the MP4 has no track for cannot be added after its header.
      const unsigned known = static_cast<unsigned>(map.size());
      map.resize(c.in->nb_streams, -1);
      for (unsigned i = known; i < c.in->nb_streams; ++i) {
        const AVCodecParameters* par = c.in->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (par->codec_id == AV_CODEC_ID_NONE) continue;
        for (unsigned o = 0; o < c.out->nb_streams; ++o) {
          const AVCodecParameters* have = c.out->streams[o]->codecpar;
          if (have->codec_type == par->codec_type && have->codec_id == par->codec_id) {
            map[i] = static_cast<int>(o);
            break;
          }
        }
        if (map[i] < 0) {
          return Fail(Error::New(par->codec_type == AVMEDIA_TYPE_VIDEO
                                     ? "该视频中途出现了新的画面轨道，暂不支持下载，请换一条播放线路"
                                     : "该视频中途出现了新的声音轨道，暂不支持下载，请换一条播放线路"));
        }
      }
    }
    if (in_index < 0 || static_cast<std::size_t>(in_index) >= map.size() || map[in_index] < 0) {
      Av().av_packet_unref(c.pkt);
      continue;
    }
    AVStream* ost = c.out->streams[map[in_index]];
    Av().av_packet_rescale_ts(c.pkt, c.in->streams[in_index]->time_base, ost->time_base);
    TrackClock& clock = clocks[static_cast<std::size_t>(map[in_index])];
    if (c.pkt->dts != AV_NOPTS_VALUE) {
      if (clock.last != AV_NOPTS_VALUE && c.pkt->dts + clock.offset <= clock.last) {
        const std::int64_t step = c.pkt->duration > 0 ? c.pkt->duration : clock.step;
        clock.offset = clock.last + step - c.pkt->dts;
      }
      c.pkt->dts += clock.offset;
      if (c.pkt->pts != AV_NOPTS_VALUE) c.pkt->pts += clock.offset;
      if (clock.last != AV_NOPTS_VALUE && c.pkt->dts > clock.last) clock.step = c.pkt->dts - clock.last;
      clock.last = c.pkt->dts;
    }
    c.pkt->stream_index = map[in_index];
    c.pkt->pos = -1;
    if (rc = Av().av_interleaved_write_frame(c.out, c.pkt); rc < 0) {
      return Fail(Errorf("写入 MP4 失败: {}", AVError(rc)));
    }
  }
  if (src.err) return Fail(*src.err);
  if (int rc = Av().av_write_trailer(c.out); rc < 0) return Fail(Errorf("写入 MP4 索引失败: {}", AVError(rc)));
  return {};
}

}  // namespace skyvane::hlsdl
