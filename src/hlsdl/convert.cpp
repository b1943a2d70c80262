#include "hlsdl/convert.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/durable_file.hpp"
#include "core/fs.hpp"
#include "core/strings.hpp"
#include "hlsdl/load.hpp"
#include "hlsdl/mp4_muxer.hpp"
#include "hlsdl/remux.hpp"
#include "hlsdl/track_sink.hpp"
#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr std::size_t kReadChunk = 256 << 10;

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

// Fetched segments wait in a directory, one file each, until the muxer takes them: the
// fetchers never hold a segment in memory, and a download can later continue from them. A
// record beside them names the stream they belong to.
class Spool {
 public:
  Spool(std::filesystem::path dir, bool keep_on_failure) : dir_(std::move(dir)), keep_(keep_on_failure) {}
  ~Spool() {
    if (!opened_ || (keep_ && !finished_)) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Takes over what an earlier download of the same stream left, or starts empty. Answers
  // which segments are already there.
  Result<std::vector<char>> Open(const std::string& url, const std::vector<Segment>& segs) {
    if (auto r = MkdirAll(dir_.string()); !r) return Fail(r.error());
    opened_ = true;
    const std::string record = Record(url, segs);
    std::error_code ec;
    std::string old;
    if (std::FILE* f = std::fopen((dir_ / kRecord).c_str(), "rb")) {
      char buf[4096];
      for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) old.append(buf, got);
      std::fclose(f);
    }
    std::vector<char> have(segs.size(), 0);
    const bool same = old == record;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      const std::string name = e.path().filename().string();
      if (name == kRecord) continue;
      if (same && name.ends_with(".seg")) {
        if (auto i = ParseInt64(name.substr(0, name.size() - 4)); i && *i >= 0 && *i < std::ssize(segs)) {
          have[static_cast<std::size_t>(*i)] = 1;
          continue;
        }
      }
      // Half-fetched segments, or another stream's: of no use here.
      std::error_code rm;
      std::filesystem::remove_all(e.path(), rm);
    }
    if (!same) {
      if (auto r = WriteFileAtomic((dir_ / kRecord).string(), record, 0644); !r) return Fail(r.error());
    }
    return have;
  }
  std::filesystem::path File(std::size_t i) const { return dir_ / fmt::format("{:06}.seg", i); }
  std::filesystem::path Partial(std::size_t i) const { return dir_ / fmt::format("{:06}.tmp", i); }
  void Finished() { finished_ = true; }
  bool Keeps() const { return keep_; }

 private:
  static constexpr const char* kRecord = "stream";

  // The address, the segment count, the first sequence number and a hash of the segment
  // paths (queries left out: signed addresses change with every playlist fetch).
  static std::string Record(const std::string& url, const std::vector<Segment>& segs) {
    std::uint64_t h = 14695981039346656037ull;
    for (const auto& s : segs) {
      std::string_view path = std::string_view(s.uri).substr(0, s.uri.find('?'));
      for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      h = (h ^ '\n') * 1099511628211ull;
    }
    return fmt::format("hls 1\n{}\n{}\n{}\n{:016x}\n", url, segs.size(), segs.empty() ? 0 : segs.front().seq, h);
  }

  std::filesystem::path dir_;
  bool keep_;
  bool opened_ = false;
  bool finished_ = false;
};

Result<void> WriteAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OSError("write", path.string(), errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Fetches the segments on a few threads into the spool, at most `window` ahead of the one
// the muxer is on. The first failure stops every fetch still running.
class Fetcher {
 public:
  Fetcher(const Context& parent, Downloader& dl, const std::vector<Segment>& segs, Spool& spool,
          std::vector<char> have, std::size_t window)
      : dl_(dl), segs_(segs), spool_(spool), ready_(std::move(have)), window_(window) {
    auto [ctx, cancel] = WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    const std::size_t threads = std::min(window_, segs_.size());
    try {
      for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
    } catch (...) {
      // No destructor runs for a half-made Fetcher: the threads already started are stopped
      // here, or joining them would wait for ever.
      Stop();
      throw;
    }
  }
  ~Fetcher() { Stop(); }
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Waits until segment `i` is in the spool; the first failure of any fetch ends the wait.
  Result<void> Wait(std::size_t i) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return err_ || ready_[i]; });
    if (err_) return Fail(*err_);
    return {};
  }
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cancel_();
    cv_.notify_all();
    threads_.clear();  // joins
  }

  // Segment `i` is written: the window moves on.
  void Done(std::size_t i) {
    {
      std::lock_guard lk(mu_);
      muxed_ = i + 1;
    }
    cv_.notify_all();
  }

 private:
  void Work() {
    const std::size_t n = segs_.size();
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] {
          while (next_ < n && ready_[next_]) ++next_;  // kept from an earlier run
          return stop_ || err_ || next_ >= n || next_ < muxed_ + window_;
        });
        if (stop_ || err_ || next_ >= n) return;
        i = next_++;
      }
      auto r = Fetch(i);
      {
        std::lock_guard lk(mu_);
        if (r) {
          ready_[i] = 1;
        } else if (!err_) {
          err_ = r.error();
        }
      }
      if (!r) cancel_();
      cv_.notify_all();
    }
  }

  Result<void> Fetch(std::size_t i) {
    if (auto err = ctx_.Err()) return Fail(*err);
    const std::filesystem::path part = spool_.Partial(i);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(Error::WrapPrefix("写入分片缓存失败: ", OSError("open", part.string(), errno)));
    auto streamed = dl_.streamSegment(ctx_, segs_[i], [&](std::string_view chunk) -> Result<void> {
      if (auto w = WriteAll(fd, chunk, part); !w) return Fail(Error::WrapPrefix("写入分片缓存失败: ", w.error()));
      return {};
    });
    // A kept segment is trusted on a later run as it is: its bytes reach the disk before
    // its name says it is whole.
    if (streamed && spool_.Keeps() && ::fsync(fd) != 0) {
      streamed = Fail(Error::WrapPrefix("写入分片缓存失败: ", OSError("fsync", part.string(), errno)));
    }
    const bool closed = ::close(fd) == 0;
    if (streamed && !closed) streamed = Fail(Error::WrapPrefix("写入分片缓存失败: ", OSError("close", part.string(), errno)));
    if (streamed && ::rename(part.c_str(), spool_.File(i).c_str()) != 0) {
      streamed = Fail(Error::WrapPrefix("写入分片缓存失败: ", OSError("rename", part.string(), errno)));
    }
    if (!streamed) {
      ::unlink(part.c_str());
      const Error& err = streamed.error();
      if (Is(err, ErrSegmentTooLarge)) {
        return Fail(Error::Wrap(fmt::format("第 {}/{} 个{}", i + 1, segs_.size(), err.Text()), err));
      }
      return Fail(err);
    }
    return {};
  }

  Downloader& dl_;
  const std::vector<Segment>& segs_;
  Spool& spool_;
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> ready_;
  const std::size_t window_;
  std::size_t next_ = 0;   // the next segment to fetch
  std::size_t muxed_ = 0;  // segments written
  bool stop_ = false;
  std::optional<Error> err_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Reads a spooled segment in pieces, as the network would have handed it on.
Result<void> ReadSpooled(const std::filesystem::path& file, const ChunkFunc& sink) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::WrapPrefix("读取分片缓存失败: ", OSError("open", file.string(), errno)));
  std::string buf(kReadChunk, '\0');
  Result<void> out;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = Fail(Error::WrapPrefix("读取分片缓存失败: ", OSError("read", file.string(), errno)));
      break;
    }
    if (n == 0) break;
    if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) {
      out = r;
      break;
    }
  }
  ::close(fd);
  return out;
}

// What a download has set up by the time the segments are written.
struct Run {
  const Context& ctx;
  const std::vector<Segment>& segments;
  Spool& spool;
  Fetcher& fetcher;
  const ProgressFunc& progress;
  int fd;  // the ".part" file

  std::size_t Count() const { return segments.size(); }
  // Waits for segment `i` (from 0); the caller's ending Context wins over the echo of it.
  Result<void> Ready(std::size_t i) {
    if (auto ready = fetcher.Wait(i); !ready) {
      if (auto err = ctx.Err()) return Fail(*err);
      return ready;
    }
    return {};
  }
  // Segment `i` (from 0) is written: progress, and the window moves on unless cancelled.
  Result<void> Written(std::size_t i) {
    // Without a resume directory a written segment is of no further use.
    if (!spool.Keeps()) ::unlink(spool.File(i).c_str());
    progress(static_cast<double>(i + 1) / static_cast<double>(Count()) * 94 + 2);
    // Checked before the window moves, so a download cancelled here asks for nothing more.
    if (auto err = ctx.Err()) return Fail(*err);
    fetcher.Done(i);
    return {};
  }
};

// The stream types the program tables of a spooled MPEG-TS segment announce.
std::vector<std::uint8_t> AnnouncedIn(const std::filesystem::path& file) {
  TsDemuxer scan([](const Frame&) {});
  scan.BeginSegment();
  (void)ReadSpooled(file, [&](std::string_view chunk) -> Result<void> { return scan.FeedPiece(chunk); });
  return scan.AnnouncedTypes();
}

// MPEG-TS with H.264, AAC and MPEG audio: our own demuxer and MP4 writer.
Result<void> MuxTransportStream(Run& run) {
  auto mux = Mp4Muxer::Create(run.fd);
  if (!mux) return Fail(Error::WrapPrefix("初始化 MP4 封装器失败: ", mux.error()));
  TrackSink sink(**mux);
  TsDemuxer demux([&sink](const Frame& f) { sink.OnFrame(f); });
  const std::size_t n = run.Count();
  // Failures the frames themselves caused, attributed to the segment being fed.
  auto check = [&](std::size_t i) -> Result<void> {
    if (auto fatal = sink.Fatal()) return Fail(Error::New(*fatal));
    if (auto err = sink.WriteError()) {
      return Fail(Error::WrapPrefix(fmt::format("封装第 {}/{} 个分片失败: ", i, n), *err));
    }
    return {};
  };
  for (std::size_t i = 1; i <= n; ++i) {
    if (auto err = run.ctx.Err()) return Fail(*err);
    if (auto ready = run.Ready(i - 1); !ready) return ready;
    const Segment& seg = run.segments[i - 1];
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
    auto fed = ReadSpooled(run.spool.File(i - 1), [&](std::string_view chunk) -> Result<void> {
      if (auto r = demux.FeedPiece(chunk); !r) return Fail(parseError(r.error()));
      sink.Announce(demux.AnnouncedTypes());
      return check(i);
    });
    if (!fed) return fed;
    if (auto ended = demux.EndSegment(); !ended) return Fail(parseError(ended.error()));
    sink.Announce(demux.AnnouncedTypes());
    if (auto r = check(i); !r) return r;
    if (auto r = run.Written(i - 1); !r) return r;
  }
  demux.Flush();
  if (auto r = check(n); !r) return r;
  if (!sink.HasTrack()) return Fail(Error::New("分片里没有找到可下载的音视频数据，该线路可能已失效"));
  run.progress(98);
  if (auto r = (*mux)->WriteTrailer(); !r) return Fail(Error::WrapPrefix("写入 MP4 索引失败: ", r.error()));
  return {};
}

// fMP4, or MPEG-TS our demuxer does not read: the init section and the segments in order
// are one input to libavformat.
Result<void> MuxThroughLibav(Run& run, RemuxInput kind, std::string_view init) {
  std::size_t cur = 0;
  int fd = -1;
  std::size_t init_off = 0;
  ReadFunc read = [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    if (init_off < init.size()) {
      const std::size_t k = std::min(buf.size(), init.size() - init_off);
      std::memcpy(buf.data(), init.data() + init_off, k);
      init_off += k;
      return k;
    }
    for (;;) {
      if (cur >= run.Count()) return std::size_t{0};
      const std::filesystem::path file = run.spool.File(cur);
      if (fd < 0) {
        if (auto err = run.ctx.Err()) return Fail(*err);
        if (auto ready = run.Ready(cur); !ready) return Fail(ready.error());
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(Error::WrapPrefix("读取分片缓存失败: ", OSError("open", file.string(), errno)));
      }
      ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(Error::WrapPrefix("读取分片缓存失败: ", OSError("read", file.string(), errno)));
      if (got > 0) return static_cast<std::size_t>(got);
      ::close(fd);
      fd = -1;
      if (auto r = run.Written(cur); !r) return Fail(r.error());
      ++cur;
    }
  };
  auto r = Remux(kind, read, run.fd);
  // libavformat may call it the end before the last byte (it stopped on data it took for
  // the end of the stream): what was not read is missing from the file, so that is a failure.
  if (r && fd >= 0 && cur + 1 == run.Count()) {
    std::uint8_t probe = 0;
    if (auto more = read(std::span<std::uint8_t>(&probe, 1)); !more) r = Fail(more.error());
  }
  if (fd >= 0) ::close(fd);
  if (!r) return r;
  if (cur < run.Count()) {
    return Fail(Errorf("第 {}/{} 个分片未能读完，视频不完整，请重试或换一条播放线路", cur + 1, run.Count()));
  }
  run.progress(98);
  return {};
}

// The init section (#EXT-X-MAP) all segments follow; nullptr for MPEG-TS. Streams that
// change it on the way are refused: one MP4 has one set of tracks.
Result<const Segment*> InitSection(const std::vector<Segment>& segments) {
  const Segment* init = segments.front().init.get();
  for (const auto& s : segments) {
    const Segment* other = s.init.get();
    if ((other == nullptr) != (init == nullptr) || (other != nullptr && other->uri != init->uri)) {
      return Fail(Error::New("该视频中途更换了 fMP4 初始化分片，暂不支持下载，请换一条播放线路"));
    }
  }
  return init;
}

}  // namespace

Result<void> Convert(const Context& ctx, const std::string& url, const std::filesystem::path& out,
                     ProgressFunc progress, ConvertOptions options) {
  if (!progress) progress = [](double) {};
  int concurrency = options.concurrency;
  if (concurrency < 1 || concurrency > kMaxConcurrency) concurrency = kDefaultConcurrency;
  Downloader dl(std::move(options.retry), options.limits);
  auto segments = loadMediaPlaylist(ctx, dl, url);
  if (!segments) return Fail(segments.error());
  if (segments->empty()) return Fail(Error::New("播放列表中没有可下载的分片，该线路可能已失效"));
  auto init = InitSection(*segments);
  if (!init) return Fail(init.error());

  std::filesystem::path dir = out.parent_path();
  if (!dir.empty()) {
    if (auto r = MkdirAll(dir.string()); !r) return Fail(Error::WrapPrefix("创建下载目录失败: ", r.error()));
  }
  const bool resumable = !options.resume_dir.empty();
  Spool spool(resumable ? options.resume_dir : std::filesystem::path(out.string() + ".segments"), resumable);
  auto have = spool.Open(url, *segments);
  if (!have) return Fail(Error::WrapPrefix("创建分片缓存目录失败: ", have.error()));
  WorkFile work(std::filesystem::path(out.string() + ".part"));
  if (auto r = work.Create(); !r) return Fail(Error::WrapPrefix("创建输出文件失败: ", r.error()));

  // Declared after everything its threads use, so it stops them before those go.
  Fetcher fetcher(ctx, dl, *segments, spool, std::move(*have), static_cast<std::size_t>(concurrency));
  Run run{ctx, *segments, spool, fetcher, progress, work.fd()};
  Result<void> muxed;
  if (*init != nullptr) {
    // The init section is small and fetched on every run (it is not kept for a resume).
    std::string init_bytes;
    auto fetched = dl.streamSegment(ctx, **init, [&](std::string_view chunk) -> Result<void> {
      init_bytes.append(chunk);
      return {};
    });
    if (!fetched) return Fail(Error::WrapPrefix("下载 fMP4 初始化分片失败: ", fetched.error()));
    muxed = MuxThroughLibav(run, RemuxInput::FMP4, init_bytes);
  } else {
    if (auto ready = run.Ready(0); !ready) return ready;
    if (NeedsRemux(AnnouncedIn(spool.File(0)))) {
      muxed = MuxThroughLibav(run, RemuxInput::MPEGTS, {});
    } else {
      muxed = MuxTransportStream(run);
    }
  }
  if (!muxed) return muxed;

  if (auto r = work.Sync(); !r) return Fail(Error::WrapPrefix("写入磁盘失败: ", r.error()));
  if (auto r = work.Close(); !r) return Fail(Error::WrapPrefix("关闭输出文件失败: ", r.error()));
  if (auto r = work.RenameTo(out); !r) return Fail(Error::WrapPrefix("保存 MP4 文件失败: ", r.error()));
  spool.Finished();
  progress(100);
  return {};
}

}  // namespace skyvane::hlsdl
