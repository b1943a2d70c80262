#include "hlsdl/convert.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/fs.hpp"
#include "hlsdl/load.hpp"
#include "hlsdl/mp4_muxer.hpp"
#include "hlsdl/track_sink.hpp"
#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

namespace {

// The ".part" file: closed and deleted unless the download reached its rename.
class WorkFile {
 public:
  explicit WorkFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  Result<void> Create() {
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Fail(OSError("open", path_.string(), errno));
    return {};
  }
  Result<void> Sync() {
    if (::fsync(fd_) != 0) return Fail(OSError("sync", path_.string(), errno));
    return {};
  }
  Result<void> Close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(OSError("close", path_.string(), errno));
    return {};
  }
  Result<void> RenameTo(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return Fail(OSError("rename", path_.string() + " " + target.string(), errno));
    }
    kept_ = true;
    return {};
  }
  int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

Result<void> Convert(const Context& ctx, const std::string& url, const std::filesystem::path& out,
                     ProgressFunc progress, ConvertOptions options) {
  if (!progress) progress = [](double) {};
  Downloader dl(std::move(options.retry), options.limits);
  auto segments = loadMediaPlaylist(ctx, dl, url);
  if (!segments) return Fail(segments.error());
  if (segments->empty()) return Fail(Error::New("播放列表中没有可下载的分片，该线路可能已失效"));

  std::filesystem::path dir = out.parent_path();
  if (!dir.empty()) {
    if (auto r = MkdirAll(dir.string()); !r) return Fail(Error::WrapPrefix("创建下载目录失败: ", r.error()));
  }
  WorkFile work(std::filesystem::path(out.string() + ".part"));
  if (auto r = work.Create(); !r) return Fail(Error::WrapPrefix("创建输出文件失败: ", r.error()));
  auto mux = Mp4Muxer::Create(work.fd());
  if (!mux) return Fail(Error::WrapPrefix("初始化 MP4 封装器失败: ", mux.error()));

  TrackSink sink(**mux);
  TsDemuxer demux([&sink](const Frame& f) { sink.OnFrame(f); });
  const std::size_t n = segments->size();
  // Failures the frames themselves caused, attributed to the segment being fed.
  auto check = [&](std::size_t i) -> Result<void> {
    if (auto fatal = sink.Fatal()) return Fail(Error::New(*fatal));
    if (auto err = sink.WriteError()) {
      return Fail(Error::WrapPrefix(fmt::format("封装第 {}/{} 个分片失败: ", i, n), *err));
    }
    return {};
  };
  for (std::size_t i = 1; i <= n; ++i) {
    if (auto err = ctx.Err()) return Fail(*err);
    const Segment& seg = (*segments)[i - 1];
    if (seg.discontinuity && i > 1) {
      // What the last segment left open belongs to the old timeline: it goes out first.
      demux.Discontinuity();
      if (auto r = check(i - 1); !r) return r;
      sink.Discontinuity();
    }
    auto parseError = [&](const Error& err) {
      return Error::WrapPrefix(fmt::format("解析第 {}/{} 个分片失败: ", i, n), err);
    };
    demux.BeginSegment();
    auto streamed = dl.streamSegment(ctx, seg, [&](std::string_view chunk) -> Result<void> {
      if (auto fed = demux.FeedPiece(chunk); !fed) return Fail(parseError(fed.error()));
      sink.Announce(demux.AnnouncedTypes());
      return check(i);
    });
    if (!streamed) {
      const Error& err = streamed.error();
      if (Is(err, ErrSegmentTooLarge)) return Fail(Error::Wrap(fmt::format("第 {}/{} 个{}", i, n, err.Text()), err));
      return Fail(err);
    }
    if (auto ended = demux.EndSegment(); !ended) return Fail(parseError(ended.error()));
    sink.Announce(demux.AnnouncedTypes());
    if (auto r = check(i); !r) return r;
    progress(static_cast<double>(i) / static_cast<double>(n) * 94 + 2);
  }
  demux.Flush();
  if (auto r = check(n); !r) return r;
  if (!sink.HasTrack()) return Fail(Error::New("分片里没有找到可下载的音视频数据，该线路可能已失效"));

  progress(98);
  if (auto r = (*mux)->WriteTrailer(); !r) return Fail(Error::WrapPrefix("写入 MP4 索引失败: ", r.error()));
  mux->reset();
  if (auto r = work.Sync(); !r) return Fail(Error::WrapPrefix("写入磁盘失败: ", r.error()));
  if (auto r = work.Close(); !r) return Fail(Error::WrapPrefix("关闭输出文件失败: ", r.error()));
  if (auto r = work.RenameTo(out); !r) return Fail(Error::WrapPrefix("保存 MP4 文件失败: ", r.error()));
  progress(100);
  return {};
}

}  // namespace skyvane::hlsdl
