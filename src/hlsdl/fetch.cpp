#include "hlsdl/fetch.hpp"

#include <boost/url/parse.hpp>

#include "core/strings.hpp"
#include "hlsdl/aes.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr int kAttempts = 3;
// Long VOD playlists (hours in short segments) run to several MiB.
constexpr std::int64_t kMaxTextBytes = 32 << 20;

net::ClientOptions ClientOptionsForDownloads() {
  net::ClientOptions o;
  o.response_header_timeout = std::chrono::seconds(20);
  o.user_agent = std::string(kUserAgent);
  return o;
}

// An attempt's failure as the final message shows it.
Error StatusError(int status) { return Errorf("HTTP {}", status); }

std::string SizeText(std::int64_t bytes) {
  if (bytes > 0 && bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} 字节", bytes);
}

}  // namespace

const Error ErrSegmentTooLarge = Error::New("分片过大");

Downloader::Downloader(RetryPolicy policy, FetchLimits limits)
    : client_(ClientOptionsForDownloads()), policy_(std::move(policy)), limits_(limits) {
  if (!policy_.sleep) policy_.sleep = [](const Context& ctx, Clock::duration d) { return ctx.Sleep(d); };
}

std::optional<net::ClientRequest> Downloader::newReq(const std::string& url) const {
  std::string escaped = net::EscapeLoose(url);
  auto u = boost::urls::parse_uri(escaped);
  if (!u) return std::nullopt;
  net::ClientRequest req = net::ClientRequest::Get(escaped, {{"User-Agent", std::string(kUserAgent)}});
  if (limits_.idle_timeout.count() > 0) req.read_timeout = limits_.idle_timeout;
  // Hosts that check hotlinking want to see their own site as the referrer.
  if (u->has_authority() && !u->encoded_host_and_port().empty()) {
    req.headers.Add("Referer", std::string(u->scheme()) + "://" + std::string(u->encoded_host_and_port()) + "/");
  }
  return req;
}

std::optional<Error> Downloader::waitBefore(const Context& ctx, int attempt, std::chrono::milliseconds step) const {
  if (!policy_.sleep(ctx, step * (attempt - 1))) return ctx.Err().value_or(ErrCanceled);
  return std::nullopt;
}

Result<TextBody> Downloader::fetchText(const Context& ctx, const std::string& url) const {
  auto req = newReq(url);
  if (!req) return Fail(Error::New("播放列表地址不合法"));
  Error last = Error::New("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      if (auto err = waitBefore(ctx, attempt, policy_.text_step)) return Fail(*err);
    }
    TextBody out;
    int status = 0;
    auto on_head = [&](const net::ClientResponseHead& h) {
      status = h.status;
      return h.status == 200 ? net::Flow::Continue : net::Flow::Stop;
    };
    // A longer body is refused, not cut: a cut playlist loses its end mark and its last
    // segments, and would pass for a live one or a shorter video.
    bool too_large = false;
    auto on_data = [&](std::string_view chunk) {
      if (chunk.size() > static_cast<std::size_t>(kMaxTextBytes) - out.body.size()) {
        too_large = true;
        return net::Flow::Stop;
      }
      out.body.append(chunk);
      return net::Flow::Continue;
    };
    auto r = client_.Stream(ctx, *req, on_head, on_data);
    if (too_large) return Fail(Error::New("播放列表过大"));
    if (!r) {
      last = r.error();
      continue;
    }
    if (status != 200) {
      last = StatusError(status);
      continue;
    }
    out.final_url = r->final_url.empty() ? req->url : r->final_url;
    return out;
  }
  return Fail(Error::Wrap(fmt::format("下载播放列表失败（{}），请检查网络或稍后重试", last.Text()), last));
}

Result<Bytes16> Downloader::fetchKey(const Context& ctx, const std::string& url) {
  {
    std::lock_guard lk(keyMu_);
    if (auto it = keyCache_.find(url); it != keyCache_.end()) return it->second;
  }
  auto text = fetchText(ctx, url);
  if (!text) return Fail(Error::WrapPrefix("下载解密密钥失败: ", text.error()));
  if (text->body.size() != 16) return Fail(Errorf("解密密钥长度异常（{} 字节）", text->body.size()));
  Bytes16 key{};
  std::copy(text->body.begin(), text->body.end(), key.begin());
  std::lock_guard lk(keyMu_);
  keyCache_[url] = key;
  return key;
}

Result<void> Downloader::streamSegment(const Context& ctx, const Segment& seg, const ChunkFunc& sink) const {
  auto req = newReq(seg.uri);
  if (!req) return Fail(Error::New("分片地址不合法"));
  const std::int64_t limit = limits_.max_segment_bytes;
  auto too_large = [&] {
    return Error::Wrap(fmt::format("分片超过大小上限（{}），无法下载", SizeText(limit)), ErrSegmentTooLarge);
  };
  std::int64_t handed = 0;  // bytes `sink` has taken, over all attempts
  Error last = Error::New("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      if (auto err = waitBefore(ctx, attempt, policy_.segment_step)) return Fail(*err);
    }
    std::optional<Aes128Stream> aes;
    if (seg.key) aes.emplace(*seg.key, seg.iv ? *seg.iv : sequenceIV(seg.seq));
    int status = 0;
    std::int64_t received = 0;  // bytes off the wire in this attempt
    std::int64_t produced = 0;  // clear bytes this attempt has made
    std::optional<Error> fatal;  // ends the segment without another attempt
    std::string clear;
    // Hands on what this attempt made beyond what an earlier one already handed on.
    auto deliver = [&](std::string_view bytes) {
      const std::int64_t from = produced;
      produced += static_cast<std::int64_t>(bytes.size());
      if (produced <= handed) return true;
      if (from < handed) bytes.remove_prefix(static_cast<std::size_t>(handed - from));
      handed = produced;
      if (auto r = sink(bytes); !r) {
        fatal = r.error();
        return false;
      }
      return true;
    };
    auto on_head = [&](const net::ClientResponseHead& h) {
      status = h.status;
      if (h.status != 200) return net::Flow::Stop;
      auto declared = ParseInt64(TrimSpace(h.headers.Get("Content-Length")));
      if (limit > 0 && declared && *declared > limit) {
        fatal = too_large();
        return net::Flow::Stop;
      }
      return net::Flow::Continue;
    };
    auto on_data = [&](std::string_view chunk) {
      received += static_cast<std::int64_t>(chunk.size());
      if (limit > 0 && received > limit) {
        fatal = too_large();
        return net::Flow::Stop;
      }
      if (!aes) return deliver(chunk) ? net::Flow::Continue : net::Flow::Stop;
      clear.clear();
      if (auto r = aes->Update(chunk, clear); !r) {
        fatal = r.error();
        return net::Flow::Stop;
      }
      return deliver(clear) ? net::Flow::Continue : net::Flow::Stop;
    };
    auto r = client_.Stream(ctx, *req, on_head, on_data);
    if (fatal) return Fail(*fatal);
    if (!r) {
      last = r.error();
      continue;
    }
    if (status != 200) {
      last = StatusError(status);
      continue;
    }
    if (aes) {
      clear.clear();
      if (auto fin = aes->Finish(clear); !fin) return Fail(fin.error());
      if (!deliver(clear)) return Fail(*fatal);
    }
    return {};
  }
  return Fail(Error::Wrap(fmt::format("下载分片失败（{}），请检查网络或稍后重试", last.Text()), last));
}

}  // namespace skyvane::hlsdl
