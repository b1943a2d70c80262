// The HLS downloader's media path on arbitrary bytes, driven the way Convert drives it: the
// input is cut into segments, some of them marked as discontinuities, and each segment is
// fed to the TS demuxer in pieces as a network read would deliver them; the frames go
// through the track sink into the MP4 muxer (the real libavformat, opened as the program
// opens it), and the index is written at the end. Memory errors, undefined behaviour,
// leaks and hangs are the findings; besides, no frame may be empty and a file whose index
// was written must start with its "ftyp" box.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "hlsdl/libav.hpp"
#include "hlsdl/mp4_muxer.hpp"
#include "hlsdl/track_sink.hpp"
#include "hlsdl/ts_demuxer.hpp"
#include "support.hpp"

namespace hlsdl = skyvane::hlsdl;

namespace {

int g_out = -1;  // the MP4 output, in memory, emptied for every input

// Segments of a few packets, of typical sizes, cut off the packet grid, and the whole input
// as one segment; pieces from a few bytes to the whole segment. (Single-byte pieces would
// mostly measure the demuxer copying its partial packet, which real reads never make it do
// for every byte.)
constexpr std::size_t kSegmentLengths[] = {188 * 7, 1000, 188 * 64, 0};
constexpr std::size_t kPieceLengths[] = {13, 188, 4096, 0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The muxer logs what libavformat complains about; a run would be nothing but that.
  skyvane::log::SetSink([](std::string_view) {});
  if (auto av = hlsdl::LoadLibAV(); !av) {
    std::fprintf(stderr, "libav unavailable: %s\n", av.error().Text().c_str());
    std::abort();
  }
  g_out = memfd_create("skyvane-fuzz-mp4", MFD_CLOEXEC);
  if (g_out < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(ftruncate(g_out, 0) == 0 && lseek(g_out, 0, SEEK_SET) == 0, "cannot empty the output");

  auto mux = hlsdl::Mp4Muxer::Create(g_out);
  FUZZ_CHECK(mux.has_value(), "muxer creation failed");
  hlsdl::TrackSink sink(**mux);
  hlsdl::TsDemuxer demux([&](const hlsdl::Frame& f) {
    FUZZ_CHECK(!f.data.empty(), "empty frame");
    sink.OnFrame(f);
  });
  // Where Convert stops: a stream it cannot carry, or a write that failed.
  auto failed = [&] { return sink.Fatal() || sink.WriteError(); };

  skyvane::fuzz::Chunks segments(input, kSegmentLengths);
  std::string_view segment, piece;
  for (bool first = true; segments.Next(segment); first = false) {
    if (!first && segments.Draw() % 4 == 0) {
      demux.Discontinuity();
      if (failed()) return 0;
      sink.Discontinuity();
    }
    demux.BeginSegment();
    skyvane::fuzz::Chunks pieces(segment, kPieceLengths);
    while (pieces.Next(piece)) {
      if (!demux.FeedPiece(piece)) return 0;  // no TS: Convert gives up
      sink.Announce(demux.AnnouncedTypes());
      if (failed()) return 0;
    }
    if (!demux.EndSegment()) return 0;
    sink.Announce(demux.AnnouncedTypes());
    if (failed()) return 0;
  }
  demux.Flush();
  if (failed() || !sink.HasTrack()) return 0;
  if (auto r = (*mux)->WriteTrailer(); r) {
    char head[8] = {};
    FUZZ_CHECK(pread(g_out, head, sizeof head, 0) == sizeof head, "index written but the file is short");
    FUZZ_CHECK(std::string_view(head + 4, 4) == "ftyp", "file does not start with ftyp");
  }
  return 0;
}
