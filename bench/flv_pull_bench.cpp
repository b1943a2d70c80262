// FLV puller figures, printed for people (nothing is asserted):
//  1. pull throughput from a loopback server that sends as fast as the socket takes it:
//     our puller against `curl -s -o FILE` on the same URL, alternating, in the same run;
//  2. CPU time per recorded hour of a 6 Mbit/s stream: the server paces a stream at
//     6 Mbit/s in real time for a while, and the pulling thread's CPU time is scaled up to
//     one hour (curl's CPU on the same paced stream for comparison);
//  3. recording throughput with tag repair on (what a recording session uses) against the
//     plain copy, on the same stream (sequence headers, key frames, advancing timestamps);
//     the target is a ratio of at least 0.9;
//  4. CPU of many recordings at once: 20 paced 3 Mbit/s streams (encoder-made, served at
//     their tags' times) recorded by our puller with repair on, 20 at a time in threads, against
//     20 `ffmpeg -c copy` processes recording the same streams; the target is at most 0.5x
//     ffmpeg's CPU.
// Usage: flv_pull_bench [total MiB for (1) and (3), default 1024] [seconds for (2), default 20]
//                       [seconds for (4), default 30; 0 skips it] [streams for (4), default 20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "recorder/flv_puller.hpp"
#include "recorder/flv_repair.hpp"
#include "recorder/flv_splitter.hpp"

namespace fs = std::filesystem;
using namespace skyvane;
using Clock = std::chrono::steady_clock;

namespace {

// One tag: header, body, previous-tag-size.
void AppendTag(std::string& out, std::uint8_t type, std::uint32_t ts, std::size_t size, std::mt19937& rng) {
  auto put24 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  };
  out.push_back(static_cast<char>(type));
  put24(static_cast<std::uint32_t>(size));
  put24(ts & 0xffffff);
  out.push_back(static_cast<char>(ts >> 24));
  put24(0);
  std::size_t at = out.size();
  out.resize(at + size);
  for (std::size_t i = 0; i < size; i += 64) out[at + i] = static_cast<char>(rng());
  if (size >= 2) {
    out[at] = type == 9 ? '\x27' : '\xaf';
    out[at + 1] = '\x01';
  }
  std::uint32_t prev = static_cast<std::uint32_t>(size + 11);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(prev >> s));
}

// One second of a 6 Mbit/s stream: 30 video frames (a key frame of 4x the size first) and
// 43 AAC frames, interleaved by time. Returns the tags and each tag's due time in ms.
struct Second {
  std::string bytes;
  std::vector<std::pair<std::size_t, int>> due;  // (end offset, ms)
};
Second MakeSecond(std::mt19937& rng) {
  constexpr std::size_t kBytesPerSecond = 6'000'000 / 8;
  constexpr std::size_t kAudio = 372;
  const std::size_t video_total = kBytesPerSecond - 43 * (kAudio + 15) - 30 * 15;
  const std::size_t p = video_total / 33;  // 29 P-frames + one key frame worth four
  Second s;
  int a = 0, v = 0;
  while (a < 43 || v < 30) {
    int ta = a * 1000 / 43, tv = v * 1000 / 30;
    if (v < 30 && (a >= 43 || tv <= ta)) {
      AppendTag(s.bytes, 9, static_cast<std::uint32_t>(tv), v == 0 ? 4 * p : p, rng);
      s.due.emplace_back(s.bytes.size(), tv);
      ++v;
    } else {
      AppendTag(s.bytes, 8, static_cast<std::uint32_t>(ta), kAudio, rng);
      s.due.emplace_back(s.bytes.size(), ta);
      ++a;
    }
  }
  return s;
}

const std::string kHead("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);

// A loopback server answering every request with a close-delimited FLV body: `seconds`
// repetitions of one second of stream, either as fast as possible or paced in real time.
class Server {
 public:
  Server(const Second& sec, int seconds, bool paced) : sec_(sec), seconds_(seconds), paced_(paced) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) std::abort();
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Server() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}/live/bench.flv", port_); }
  std::uint64_t BodyBytes() const { return kHead.size() + sec_.bytes.size() * static_cast<std::uint64_t>(seconds_); }

 private:
  void Loop() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      Serve(c);
      close(c);
    }
  }
  static bool SendAll(int c, std::string_view d) {
    while (!d.empty()) {
      ssize_t n = send(c, d.data(), d.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      d.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void Serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    if (!SendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n") || !SendAll(c, kHead))
      return;
    const auto start = Clock::now();
    for (int s = 0; s < seconds_; ++s) {
      if (!paced_) {
        if (!SendAll(c, sec_.bytes)) return;
        continue;
      }
      // Each tag leaves at its time, in batches of what is due every 10 ms.
      std::size_t sent = 0;
      for (const auto& [end, ms] : sec_.due) {
        auto due = start + std::chrono::milliseconds(s * 1000 + ms);
        if (due > Clock::now()) {
          if (!SendAll(c, std::string_view(sec_.bytes).substr(sent, end - sent))) return;
          sent = end;
          std::this_thread::sleep_until(due + std::chrono::milliseconds(10));
        }
      }
      if (!SendAll(c, std::string_view(sec_.bytes).substr(sent))) return;
    }
  }
  const Second& sec_;
  int seconds_;
  bool paced_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

double CPUSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall = 0, cpu = 0;
  std::uint64_t bytes = 0;
};

Run Ours(const std::string& url, const fs::path& out) {
  auto f = recorder::OutFile::Create(out);
  if (!f) std::abort();
  recorder::StopSignal stop;
  rusage u0{}, u1{};
  getrusage(RUSAGE_THREAD, &u0);
  auto t0 = Clock::now();
  Error err = recorder::PullFLVWithOptions(Context::Background(), url, {}, &*f, stop, nullptr, std::nullopt);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  getrusage(RUSAGE_THREAD, &u1);
  f->Close();
  if (!(err == recorder::ErrEOF)) fmt::print(stderr, "ours ended with: {}\n", err.Text());
  return {wall, CPUSeconds(u1) - CPUSeconds(u0), fs::file_size(out)};
}

// A stream of `seconds` seconds as one block: the AVC and AAC sequence headers, then each
// second's tags with timestamps carried on and its first video frame a key frame.
Second MakeStream(const Second& sec, int seconds) {
  Second all;
  std::mt19937 rng(2);
  AppendTag(all.bytes, 9, 0, 40, rng);  // the block has no file header: the server sends it
  all.bytes[11] = '\x17';
  all.bytes[12] = '\x00';
  const std::size_t at = all.bytes.size();
  AppendTag(all.bytes, 8, 0, 4, rng);
  all.bytes[at + 11] = '\xaf';
  all.bytes[at + 12] = '\x00';
  all.bytes.reserve(all.bytes.size() + sec.bytes.size() * static_cast<std::size_t>(seconds));
  for (int s = 0; s < seconds; ++s) {
    const std::size_t base = all.bytes.size();
    all.bytes += sec.bytes;
    bool key_done = false;
    for (std::size_t p = base; p < all.bytes.size();) {
      const std::size_t size = recorder::TagBodySize(std::string_view(all.bytes).substr(p, 11));
      const std::uint32_t ts = recorder::TagTimestamp(std::string_view(all.bytes).substr(p, 11)) + 1000u * s;
      recorder::SetTagTimestamp(all.bytes.data() + p, ts);
      if (!key_done && all.bytes[p] == 9) {
        all.bytes[p + 11] = '\x17';
        key_done = true;
      }
      p += size + recorder::kTagOverhead;
    }
  }
  return all;
}

// A repaired file starts with our metadata and walks tag by tag to its end with every
// previous-tag-size right; prints what is wrong otherwise.
bool CheckRepaired(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::uint64_t size = fs::file_size(file);
  auto fail = [&](std::string_view why, std::uint64_t at) {
    fmt::print(stderr, "{}: {} at byte {}\n", file.string(), why, at);
    return false;
  };
  std::uint64_t pos = 13, tags = 0;
  unsigned char h[11], prev[4];
  while (pos < size) {
    if (size - pos < 15 || !in.seekg(static_cast<std::streamoff>(pos)).read(reinterpret_cast<char*>(h), 11))
      return fail("truncated tag", pos);
    if (tags == 0 && h[0] != 18) return fail("first tag is not metadata", pos);
    const std::uint64_t body = (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
    if (size - pos < body + 15) return fail("truncated tag", pos);
    in.seekg(static_cast<std::streamoff>(pos + 11 + body)).read(reinterpret_cast<char*>(prev), 4);
    const std::uint64_t p = (std::uint64_t{prev[0]} << 24) | (prev[1] << 16) | (prev[2] << 8) | prev[3];
    if (p != body + 11) return fail("wrong previous-tag-size", pos);
    pos += body + 15;
    ++tags;
  }
  return tags > 0 || fail("no tags", 0);
}

Run OursWith(const std::string& url, const fs::path& out, bool repair) {
  std::deque<recorder::OutFile> files;
  std::vector<fs::path> paths{out};
  auto f = recorder::OutFile::Create(out);
  if (!f) std::abort();
  files.push_back(std::move(*f));
  recorder::StopSignal stop;
  recorder::PullOptions opts;
  opts.ReadTimeout = std::chrono::seconds(30);
  if (repair) {
    opts.Repair = std::make_shared<recorder::TagRepair>();
    // A repaired recording needs somewhere to start a new file (none is expected here).
    opts.NextFile = [&]() -> Result<recorder::OutFile*> {
      files.back().Close();
      paths.push_back(fs::path(out).replace_extension(fmt::format(".{}.flv", paths.size())));
      auto next = recorder::OutFile::Create(paths.back());
      if (!next) return Fail(next.error());
      files.push_back(std::move(*next));
      return &files.back();
    };
  }
  rusage u0{}, u1{};
  getrusage(RUSAGE_THREAD, &u0);
  auto t0 = Clock::now();
  Error err = recorder::PullFLVWithOptions(Context::Background(), url, {}, &files.front(), stop, nullptr, opts);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  getrusage(RUSAGE_THREAD, &u1);
  files.back().Close();
  if (!(err == recorder::ErrEOF)) fmt::print(stderr, "pull ended with: {}\n", err.Text());
  std::uint64_t bytes = 0;
  for (const auto& p : paths) {
    if (repair) CheckRepaired(p);
    bytes += fs::file_size(p);
    if (p != out) fs::remove(p);
  }
  if (paths.size() > 1) fmt::print(stderr, "repair split the stream into {} files\n", paths.size());
  return {wall, CPUSeconds(u1) - CPUSeconds(u0), bytes};
}

// An encoder-made FLV (`seconds` of 1280x720 H.264 at 3 Mbit/s with AAC) read into tags that
// the server sends at their timestamps; the file's own header is the server's.
Second EncodedStream(const fs::path& dir, int seconds) {
  const fs::path file = dir / "encoded.flv";
  SpawnOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
            "-b:v", "3M", "-maxrate", "3M", "-bufsize", "3M", "-g", "60", "-c:a", "aac", "-b:a", "128k",
            "-t", std::to_string(seconds), "-f", "flv", file.string()};
  auto p = Process::Spawn(o);
  int status = -1;
  if (p) {
    while (waitpid(p->Pid(), &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "ffmpeg could not encode the stream\n");
    std::exit(1);
  }
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  Second s;
  for (std::size_t at = 13; at + recorder::kTagOverhead <= all.size();) {
    const std::string_view head = std::string_view(all).substr(at, 11);
    const std::size_t end = at + recorder::TagBodySize(head) + recorder::kTagOverhead;
    if (end > all.size()) break;
    s.bytes.append(all, at, end - at);
    s.due.emplace_back(s.bytes.size(), static_cast<int>(recorder::TagTimestamp(head)));
    at = end;
  }
  return s;
}

// What `ffmpeg -c copy` takes to record a stream: its own CPU from wait4, the file's size.
Run FFmpegCopy(const std::string& url, const fs::path& out) {
  SpawnOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy", "-f", "flv", out.string()};
  auto t0 = Clock::now();
  auto p = Process::Spawn(o);
  if (!p) std::abort();
  int status = 0;
  rusage u{};
  while (wait4(p->Pid(), &status, 0, &u) < 0 && errno == EINTR) {
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::error_code ec;
  return {wall, CPUSeconds(u), fs::file_size(out, ec)};
}

Run Curl(const std::string& url, const fs::path& out) {
  SpawnOptions o;
  o.argv = {"curl", "-s", "-o", out.string(), url};
  auto t0 = Clock::now();
  auto p = Process::Spawn(o);
  if (!p) std::abort();
  // wait4 gives the child's own CPU time.
  int status = 0;
  rusage u{};
  pid_t pid = p->Pid();
  while (wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return {wall, CPUSeconds(u), fs::file_size(out)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int paced_seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::mt19937 rng(1);
  const Second sec = MakeSecond(rng);
  const fs::path dir = fs::temp_directory_path() / fmt::format("flv_pull_bench_{}", getpid());
  fs::create_directories(dir);
  std::array<double, 3> load{};
  getloadavg(load.data(), 3);
  fmt::print("load average {:.2f} {:.2f} {:.2f}; output under {}\n", load[0], load[1], load[2], dir.string());

  // 1. Throughput.
  const int seconds = std::max(1, static_cast<int>((static_cast<std::uint64_t>(mib) << 20) / sec.bytes.size()));
  {
    Server fast(sec, seconds, false);
    const double mb = static_cast<double>(fast.BodyBytes()) / 1e6;
    fmt::print("\n1. throughput, {:.0f} MB body ({} tags/s), loopback, as fast as possible\n", mb, sec.due.size());
    fmt::print("{:>6} {:>12} {:>12} {:>10} {:>10}\n", "round", "ours MB/s", "curl MB/s", "ours cpu", "curl cpu");
    std::vector<double> ours_rate, curl_rate, ratio;
    for (int r = 1; r <= 5; ++r) {
      Run a = Ours(fast.URL(), dir / "ours.flv");
      Run b = Curl(fast.URL(), dir / "curl.flv");
      if (a.bytes != fast.BodyBytes() || b.bytes != fast.BodyBytes())
        fmt::print(stderr, "size mismatch: ours {} curl {} want {}\n", a.bytes, b.bytes, fast.BodyBytes());
      ours_rate.push_back(mb / a.wall);
      curl_rate.push_back(mb / b.wall);
      ratio.push_back(b.wall / a.wall);
      fmt::print("{:>6} {:>12.0f} {:>12.0f} {:>9.2f}s {:>9.2f}s\n", r, mb / a.wall, mb / b.wall, a.cpu, b.cpu);
      fs::remove(dir / "ours.flv");
      fs::remove(dir / "curl.flv");
    }
    fmt::print("median: ours {:.0f} MB/s, curl {:.0f} MB/s, ours/curl x{:.2f} (median of per-round ratios)\n",
               Median(ours_rate), Median(curl_rate), Median(ratio));
  }

  // 2. CPU per recorded hour at 6 Mbit/s, paced in real time.
  if (paced_seconds > 0) {
    fmt::print("\n2. CPU per recorded hour, 6 Mbit/s paced in real time for {} s\n", paced_seconds);
    Server paced(sec, paced_seconds, true);
    Run a = Ours(paced.URL(), dir / "ours.flv");
    Run b = Curl(paced.URL(), dir / "curl.flv");
    const double scale = 3600.0 / paced_seconds;
    fmt::print("ours: {:.3f} s CPU in {:.1f} s -> {:.1f} s CPU per hour ({:.3f} % of one core)\n", a.cpu, a.wall,
               a.cpu * scale, 100 * a.cpu / a.wall);
    fmt::print("curl: {:.3f} s CPU in {:.1f} s -> {:.1f} s CPU per hour ({:.3f} % of one core)\n", b.cpu, b.wall,
               b.cpu * scale, 100 * b.cpu / b.wall);
  }
  // 3. Repair on against the plain copy.
  {
    const int secs = std::max(1, static_cast<int>((static_cast<std::uint64_t>(mib) << 20) / sec.bytes.size()));
    const Second stream = MakeStream(sec, secs);
    Server fast(stream, 1, false);
    const double mb = static_cast<double>(fast.BodyBytes()) / 1e6;
    fmt::print("\n3. recording throughput, {:.0f} MB ({} s of 6 Mbit/s), repair on vs plain copy\n", mb, secs);
    fmt::print("{:>6} {:>12} {:>12}\n", "round", "plain MB/s", "repair MB/s");
    std::vector<double> ratio;
    for (int r = 1; r <= 5; ++r) {
      Run plain = OursWith(fast.URL(), dir / "plain.flv", false);
      Run fixed = OursWith(fast.URL(), dir / "repair.flv", true);
      ratio.push_back(plain.wall / fixed.wall);
      fmt::print("{:>6} {:>12.0f} {:>12.0f}\n", r, mb / plain.wall, mb / fixed.wall);
      fs::remove(dir / "plain.flv");
      fs::remove(dir / "repair.flv");
    }
    fmt::print("median repair/plain throughput x{:.2f} (target >= 0.9)\n", Median(ratio));
  }
  // 4. Many recordings at once: our pullers with repair on against ffmpeg processes.
  const int many_seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  const int streams = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  if (many_seconds > 0) {
    const Second encoded = EncodedStream(dir, many_seconds);
    fmt::print("\n4. {} streams at once, {} s of encoder-made 3 Mbit/s FLV each, paced in real time\n", streams,
               many_seconds);
    auto record_all = [&](const char* name, auto&& record) {
      std::vector<std::unique_ptr<Server>> servers;
      for (int i = 0; i < streams; ++i) servers.push_back(std::make_unique<Server>(encoded, 1, true));
      std::vector<Run> runs(static_cast<std::size_t>(streams));
      std::vector<std::thread> threads;
      const auto t0 = Clock::now();
      for (int i = 0; i < streams; ++i) {
        threads.emplace_back([&, i] {
          runs[static_cast<std::size_t>(i)] =
              record(servers[static_cast<std::size_t>(i)]->URL(), dir / fmt::format("{}{}.flv", name, i));
        });
      }
      for (auto& t : threads) t.join();
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      double cpu = 0;
      std::uint64_t bytes = 0;
      for (const auto& r : runs) {
        cpu += r.cpu;
        bytes += r.bytes;
      }
      for (int i = 0; i < streams; ++i) fs::remove(dir / fmt::format("{}{}.flv", name, i));
      fmt::print("{:>7}: {:.2f} s CPU in all over {:.1f} s ({:.0f} MB written) -> {:.1f} s CPU per stream-hour\n",
                 name, cpu, wall, static_cast<double>(bytes) / 1e6, cpu / streams * 3600.0 / many_seconds);
      return cpu;
    };
    const double ours = record_all("ours", [](const std::string& url, const fs::path& out) {
      return OursWith(url, out, true);
    });
    const double ff = record_all("ffmpeg", [](const std::string& url, const fs::path& out) {
      return FFmpegCopy(url, out);
    });
    fmt::print("ours/ffmpeg CPU x{:.2f} (target <= 0.5)\n", ours / ff);
  }
  fs::remove_all(dir);
  return 0;
}
