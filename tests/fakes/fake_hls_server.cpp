#include "fakes/fake_hls_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/process.hpp"
#include "support/test_server.hpp"

namespace skyvane::fakes {

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string HexOf(const Key16& b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

Key16 SequenceIV(std::uint64_t seq) {
  Key16 iv{};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(seq >> (8 * i));
  return iv;
}

HlsMedia Encode(const MediaRecipe& recipe, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  if (!recipe.video.empty()) {
    for (auto a : {"-f", "lavfi", "-i"}) argv.emplace_back(a);
    argv.push_back(fmt::format("testsrc=size={}:rate=25", recipe.size));
  }
  if (!recipe.audio.empty()) {
    if (recipe.audio_delay != 0) argv.insert(argv.end(), {"-itsoffset", fmt::format("{}", recipe.audio_delay)});
    for (auto a : {"-f", "lavfi", "-i"}) argv.emplace_back(a);
    argv.emplace_back("sine=frequency=440:sample_rate=44100");
  }
  if (!recipe.video.empty()) {
    argv.insert(argv.end(), {"-c:v", recipe.video, "-pix_fmt", "yuv420p", "-g", std::to_string(recipe.gop)});
    if (recipe.video == "libx264") argv.insert(argv.end(), {"-preset", "veryfast"});
    if (recipe.video == "libx265") {
      argv.insert(argv.end(), {"-preset", "ultrafast", "-x265-params", "log-level=none"});
    }
  }
  if (!recipe.audio.empty()) argv.insert(argv.end(), {"-c:a", recipe.audio, "-b:a", "64k"});
  if (recipe.ts_offset != 0) {
    argv.insert(argv.end(), {"-output_ts_offset", fmt::format("{}", recipe.ts_offset)});
  }
  if (recipe.zero_start) argv.insert(argv.end(), {"-muxdelay", "0", "-muxpreload", "0"});
  if (recipe.fmp4) argv.insert(argv.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
  argv.insert(argv.end(), {"-t", fmt::format("{}", recipe.seconds), "-f", "hls", "-hls_time",
                           fmt::format("{}", recipe.segment_seconds), "-hls_list_size", "0", "-hls_segment_filename",
                           (dir / (recipe.fmp4 ? "seg%d.m4s" : "seg%d.ts")).string(), (dir / "index.m3u8").string()});
  SpawnOptions opts;
  opts.argv = argv;
  auto run = RunCapture(Context::Background(), opts);
  HlsMedia media;
  media.dir = dir.string();
  if (!run || !run->status.Success()) {
    ADD_FAILURE() << "ffmpeg failed: " << (run ? run->err : run.error().Text());
    return media;
  }
  std::istringstream playlist(ReadFile(dir / "index.m3u8"));
  std::string line, extinf;
  while (std::getline(playlist, line)) {
    if (line.starts_with("#EXTINF:")) extinf = line.substr(8);
    if (line.starts_with("#EXT-X-MAP:")) media.init = ReadFile(dir / "init.mp4");
    if (line.empty() || line[0] == '#') continue;
    media.segments.push_back(ReadFile(dir / line));
    media.extinf.push_back(extinf);
  }
  return media;
}

}  // namespace

const HlsMedia& GenerateMedia(const MediaRecipe& recipe) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<HlsMedia>> cache;
  static testsupport::TempDir root;
  std::string key = fmt::format("{}_{}_{}_{}_{}_{}_{}_{}", recipe.video, recipe.audio, recipe.seconds,
                                recipe.segment_seconds, recipe.size, recipe.ts_offset, recipe.zero_start,
                                recipe.audio_delay);
  if (recipe.gop != 25) key += fmt::format("_g{}", recipe.gop);
  if (recipe.fmp4) key += "_fmp4";
  std::lock_guard lk(mu);
  auto& slot = cache[key];
  if (!slot) slot = std::make_unique<HlsMedia>(Encode(recipe, root.Path() / key));
  return *slot;
}

std::string EncryptSegment(const std::string& clear, const Key16& key, const Key16& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  std::string out(clear.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(clear.data()),
                    static_cast<int>(clear.size()));
  EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

FakeHlsServer::FakeHlsServer() : origin_([this](const FakeRequest& r, FakeConn& c) { Handle(r, c); }) {}

FakeHlsServer::~FakeHlsServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  origin_.Stop();
}

void FakeHlsServer::Hold(const std::string& path) {
  std::lock_guard lk(mu_);
  held_.insert(path);
}

void FakeHlsServer::Release(const std::string& path) {
  {
    std::lock_guard lk(mu_);
    held_.erase(path);
  }
  cv_.notify_all();
}

void FakeHlsServer::Serve(const std::string& path, std::string body) {
  std::lock_guard lk(mu_);
  routes_[path] = Route{200, std::move(body), {}, {}};
}

void FakeHlsServer::ServeLarge(const std::string& path, std::string head, std::int64_t size, bool declared) {
  std::lock_guard lk(mu_);
  Route r;
  r.body = std::move(head);
  r.large = size;
  r.declared = declared;
  routes_[path] = std::move(r);
}

std::int64_t FakeHlsServer::Sent(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

void FakeHlsServer::SendLarge(const std::string& path, const Route& route, FakeConn& conn) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n";
  head += route.declared ? fmt::format("Content-Length: {}\r\n\r\n", route.large) : "Connection: close\r\n\r\n";
  if (!route.declared) conn.CloseAfter();
  if (!conn.Write(head)) return;
  // Null packets (PID 0x1FFF): transport stream that carries nothing.
  std::string packet(188, '\xff');
  packet[0] = 0x47;
  packet[1] = 0x1f;
  packet[2] = '\xff';
  packet[3] = 0x10;
  std::string filler;
  while (filler.size() < (64u << 10)) filler += packet;
  std::int64_t left = route.large;
  auto send = [&](std::string_view bytes) {
    bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(left, bytes.size())));
    if (!conn.Write(bytes)) return false;
    left -= static_cast<std::int64_t>(bytes.size());
    std::lock_guard lk(mu_);
    sent_[path] += static_cast<std::int64_t>(bytes.size());
    return true;
  };
  if (!send(route.body)) return;
  while (left > 0 && send(filler)) {
  }
}

void FakeHlsServer::CutFirst(const std::string& path, std::size_t bytes) {
  std::lock_guard lk(mu_);
  routes_[path].cut = bytes;
}

void FakeHlsServer::ServeStalled(const std::string& path, std::string head) {
  std::lock_guard lk(mu_);
  Route r;
  r.body = std::move(head);
  r.stall = true;
  routes_[path] = std::move(r);
}

void FakeHlsServer::FailFirst(const std::string& path, std::vector<int> statuses) {
  std::lock_guard lk(mu_);
  routes_[path].fail_first = std::move(statuses);
}

void FakeHlsServer::Redirect(const std::string& path, std::string location) {
  std::lock_guard lk(mu_);
  routes_[path] = Route{302, {}, std::move(location), {}};
}

std::string FakeHlsServer::PublishMedia(const std::string& dir, const HlsMedia& media, const PublishOptions& opts) {
  std::string m3u8 = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
  m3u8 += fmt::format("#EXT-X-MEDIA-SEQUENCE:{}\n", opts.media_sequence);
  // The init section comes before any key: it is served in the clear.
  const bool fmp4 = !media.init.empty();
  if (fmp4) {
    Serve(dir + "init.mp4", media.init);
    m3u8 += "#EXT-X-MAP:URI=\"init.mp4\"\n";
  }
  if (opts.key) {
    Serve(std::filesystem::path(dir + opts.key_uri).lexically_normal().string(),
          std::string(opts.key->begin(), opts.key->end()));
    m3u8 += fmt::format("#EXT-X-KEY:METHOD=AES-128,URI=\"{}\"", opts.key_uri);
    if (!opts.iv_text.empty()) m3u8 += ",IV=" + opts.iv_text;
    else if (opts.iv) m3u8 += ",IV=0x" + HexOf(*opts.iv);
    m3u8 += "\n";
  }
  for (std::size_t i = 0; i < media.segments.size(); ++i) {
    std::string body = media.segments[i];
    if (opts.key) body = EncryptSegment(body, *opts.key, opts.iv ? *opts.iv : SequenceIV(opts.media_sequence + i));
    const std::string name = fmt::format("seg{}.{}", i, fmp4 ? "m4s" : "ts");
    Serve(dir + name, std::move(body));
    m3u8 += fmt::format("#EXTINF:{}\n{}\n", media.extinf[i], name);
  }
  m3u8 += "#EXT-X-ENDLIST\n";
  Serve(dir + "index.m3u8", m3u8);
  return URL(dir + "index.m3u8");
}

void FakeHlsServer::SetLatency(std::chrono::milliseconds latency) {
  std::lock_guard lk(mu_);
  latency_ = latency;
}

void FakeHlsServer::SetRate(std::int64_t bytes_per_second) {
  std::lock_guard lk(mu_);
  rate_ = bytes_per_second;
}

int FakeHlsServer::MaxInFlight() const {
  std::lock_guard lk(mu_);
  return max_in_flight_;
}

int FakeHlsServer::Hits(const std::string& path) const {
  int n = 0;
  for (const auto& r : origin_.Requests()) {
    if (r.target.substr(0, r.target.find('?')) == path) ++n;
  }
  return n;
}

void FakeHlsServer::Handle(const FakeRequest& req, FakeConn& conn) {
  std::string path = req.target.substr(0, req.target.find('?'));
  Route route;
  int fail_status = 0;
  std::chrono::milliseconds latency{0};
  std::int64_t rate = 0;
  // Counts the segment answers under way, for tests that want to see them overlap.
  struct InFlight {
    FakeHlsServer* self;
    bool counted;
    InFlight(FakeHlsServer* s, bool c) : self(s), counted(c) {
      if (!counted) return;
      std::lock_guard lk(self->mu_);
      self->max_in_flight_ = std::max(self->max_in_flight_, ++self->in_flight_);
    }
    ~InFlight() {
      if (!counted) return;
      std::lock_guard lk(self->mu_);
      --self->in_flight_;
    }
  } in_flight(this, path.ends_with(".ts") || path.ends_with(".m4s"));
  {
    std::lock_guard lk(mu_);
    latency = latency_;
    rate = rate_;
  }
  if (latency.count() > 0 && !conn.Sleep(latency)) return;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopping_ || !held_.contains(path); });
    if (stopping_) return;
    auto it = routes_.find(path);
    if (it == routes_.end()) {
      conn.Respond(404, {}, "not found");
      return;
    }
    if (!it->second.fail_first.empty()) {
      fail_status = it->second.fail_first.front();
      it->second.fail_first.erase(it->second.fail_first.begin());
    } else {
      route = it->second;
      it->second.cut.reset();
    }
  }
  if (fail_status != 0) {
    conn.Respond(fail_status, {}, "unavailable");
  } else if (route.large >= 0) {
    SendLarge(path, route, conn);
  } else if (route.stall || route.cut) {
    const std::size_t sent = route.stall ? route.body.size() : std::min(*route.cut, route.body.size());
    const std::size_t promised = route.stall ? route.body.size() * 2 + 1 : route.body.size();
    conn.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: {}\r\n\r\n", promised));
    conn.Write(std::string_view(route.body).substr(0, sent));
    if (route.stall) conn.Sleep(std::chrono::hours(1));
    conn.CloseAfter();
  } else if (route.status == 302) {
    conn.Respond(302, {{"Location", route.location}}, "");
  } else if (rate > 0) {
    // A slice every 50 ms: the body takes as long as the cap says.
    const std::size_t slice = static_cast<std::size_t>(std::max<std::int64_t>(rate / 20, 1));
    conn.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
                           path.ends_with(".ts") ? "video/mp2t" : "application/vnd.apple.mpegurl", route.body.size()));
    std::string_view rest = route.body;
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, slice);
      if (!conn.Write(piece)) return;
      rest.remove_prefix(piece.size());
      if (!rest.empty() && !conn.Sleep(std::chrono::milliseconds(50))) return;
    }
  } else {
    conn.Respond(200, {{"Content-Type", path.ends_with(".ts") ? "video/mp2t" : "application/vnd.apple.mpegurl"}},
                 route.body);
  }
}

}  // namespace skyvane::fakes
