#include "recorder/flv_puller.hpp"

#include <fmt/format.h>

#include "recorder/flv_cache.hpp"
#include "recorder/flv_meta.hpp"
#include "recorder/flv_repair.hpp"
#include "recorder/flv_splitter.hpp"

namespace skyvane::recorder {

const Error ErrStopped = Error::New("录制已停止");
const Error ErrNoData = Error::New("上游无数据");

namespace {

const Error& ErrNotFLV() {
  static const Error e = Error::New("上游返回的不是 FLV 直播流");
  return e;
}

const Error& ErrRepairNeedsNextFile() {
  static const Error e = Error::New("修复录制需要能打开下一个文件");
  return e;
}

// The trailing previous-tag-size of a whole tag made to say what the tag holds: the upstream's
// may be wrong, and a player that walks back through the file trusts it.
void SetPrevTagSize(std::string& tag) {
  if (tag.size() < kTagOverhead) return;
  const auto n = static_cast<std::uint32_t>(tag.size() - 4);
  char* p = tag.data() + tag.size() - 4;
  p[0] = static_cast<char>((n >> 24) & 0xff);
  p[1] = static_cast<char>((n >> 16) & 0xff);
  p[2] = static_cast<char>((n >> 8) & 0xff);
  p[3] = static_cast<char>(n & 0xff);
}

// Of a refused answer only this much is read before the connection is dropped.
constexpr std::int64_t kDrainLimit = 4096;

bool ValidHeader(std::string_view h) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(h[i])); };
  const std::uint32_t size = (u(5) << 24) | (u(6) << 16) | (u(7) << 8) | u(8);
  return h.substr(0, 3) == "FLV" && u(3) == 1 && size == kFLVHeaderSize;
}

// The state of one pull, driven by the body chunks the client hands over.
class Pull {
 public:
  Pull(const Context& ctx, OutFile* file, const StopSignal& stop, const BytesFunc& on_bytes,
       const std::optional<PullOptions>& opts)
      : ctx_(ctx), file_(file), stop_(stop), on_bytes_(on_bytes), opts_(opts) {
    if (opts_ && opts_->Repair) {
      repair_ = opts_->Repair.get();
      repair_->NewConnection();
    }
  }

  net::Flow OnHead(const net::ClientResponseHead& head) {
    status_ = head.status;
    return net::Flow::Continue;
  }

  net::Flow OnData(std::string_view chunk) {
    if (status_ != 200) {
      drained_ += static_cast<std::int64_t>(chunk.size());
      return drained_ >= kDrainLimit ? net::Flow::Stop : net::Flow::Continue;
    }
    while (auto unit = splitter_.Next(chunk)) {
      if (!Handle(*unit)) return net::Flow::Stop;
    }
    return net::Flow::Continue;
  }

  // What ended the pull, once the client has returned.
  Error Outcome(const Result<net::ClientStreamResult>& streamed) const {
    if (failure_) return *failure_;
    if (!streamed) return streamed.error();
    if (status_ != 200) return Errorf("拉流失败: HTTP {}", status_);
    return splitter_.EndError();
  }

 private:
  bool Handle(const FlvSplitter::Unit& u) {
    if (repair_) return HandleRepaired(u);
    switch (u.kind) {
      case FlvSplitter::Kind::FileHeader:
        if (!ValidHeader(u.bytes)) return Stop(ErrNotFLV());
        header_.assign(u.bytes);
        return Write(u.bytes);
      case FlvSplitter::Kind::FirstPrevTagSize:
        header_.append(u.bytes);
        if (!Write(u.bytes)) return false;
        bytes_ = static_cast<std::int64_t>(header_.size());
        file_start_ = Clock::now();
        return Boundary();
      case FlvSplitter::Kind::Tag:
        cache_.Offer(u.bytes);
        if (!Write(u.bytes)) return false;
        bytes_ += static_cast<std::int64_t>(u.bytes.size());
        if (on_bytes_) on_bytes_(bytes_);
        return Boundary();
    }
    return false;
  }

  // Between two tags: the only place where a stop is noticed without a read and where the
  // file may change.
  bool Boundary() {
    if (ctx_.Done() || stop_.Closed()) return Stop(ErrStopped);
    if (!opts_ || opts_->SegmentDuration.count() <= 0 || !opts_->NextFile) return true;
    if (Clock::now() - file_start_ < opts_->SegmentDuration) return true;
    auto next = opts_->NextFile();
    if (!next) return Stop(next.error());
    file_ = *next;
    // Header, first previous-tag-size and the cached configuration tags in one write.
    std::string lead = header_;
    cache_.AppendTo(lead);
    if (!Write(lead)) return false;
    bytes_ = static_cast<std::int64_t>(lead.size());
    file_start_ = Clock::now();
    return true;
  }

  bool HandleRepaired(const FlvSplitter::Unit& u) {
    switch (u.kind) {
      case FlvSplitter::Kind::FileHeader:
        if (!ValidHeader(u.bytes)) return Stop(ErrNotFLV());
        header_.assign(u.bytes);
        return true;
      case FlvSplitter::Kind::FirstPrevTagSize:
        header_.append(4, '\0');  // nothing precedes the first tag, whatever the upstream says
        file_start_ = Clock::now();
        return RepairedBoundary();
      case FlvSplitter::Kind::Tag: break;
    }
    const RepairStep step = repair_->Push(u.bytes);
    if (repair_->HasPrefix()) {
      for (const auto& [t, st] : repair_->TakePrefix()) {
        if (!WriteRepaired(t, st)) return false;
      }
    }
    if (step.What == RepairStep::Action::Write && !WriteRepaired(u.bytes, step)) return false;
    return RepairedBoundary();
  }

  bool WriteRepaired(std::string_view tag, const RepairStep& step) {
    if (step.Begin && !BeginSegment()) return false;
    tag_.assign(tag);
    SetTagTimestamp(tag_.data(), step.Timestamp);
    SetPrevTagSize(tag_);
    if (step.KeyFrame && meta_) meta_->AddKeyFrame(step.Timestamp, bytes_);
    if (!Write(tag_)) return false;
    bytes_ += static_cast<std::int64_t>(tag_.size());
    if (on_bytes_) on_bytes_(bytes_);
    return true;
  }

  // Starts a segment in the current file, or in the next when this one holds anything.
  bool BeginSegment() {
    if (bytes_ > 0) {
      if (!FinishSegment(repair_->EndedSegmentDurationMs())) return false;
      auto next = opts_->NextFile();
      if (!next) return Stop(next.error());
      file_ = *next;
      bytes_ = 0;
    }
    meta_.emplace(repair_->Facts());
    std::string lead = header_;
    lead += meta_->Tag(0, 0);
    for (const std::string* h : {&repair_->AudioHeader(), &repair_->VideoHeader()}) {
      if (h->empty()) continue;
      std::string hdr = *h;
      SetTagTimestamp(hdr.data(), 0);
      SetPrevTagSize(hdr);
      lead += hdr;
    }
    if (!Write(lead)) return false;
    bytes_ = static_cast<std::int64_t>(lead.size());
    file_start_ = Clock::now();
    return true;
  }

  // Rewrites the segment's metadata with what is now known; the file stays open.
  bool FinishSegment(std::int64_t duration_ms) {
    if (!meta_ || bytes_ == 0) return true;
    const std::string tag = meta_->Tag(static_cast<double>(duration_ms) / 1000.0, bytes_);
    meta_.reset();
    auto w = file_->WriteAt(tag, static_cast<std::int64_t>(header_.size()));
    if (!w) return Stop(w.error());
    return true;
  }

  bool RepairedBoundary() {
    if (ctx_.Done() || stop_.Closed()) return Stop(ErrStopped);
    if (!opts_->NextFile || opts_->SegmentDuration.count() <= 0 || repair_->RollOverPending()) return true;
    if (bytes_ > 0 && Clock::now() - file_start_ >= opts_->SegmentDuration) repair_->RollOver();
    return true;
  }

 public:
  // The end of the pull, whatever ended it: the open segment gets its true metadata.
  void Finish() {
    if (!repair_) return;
    auto failure = failure_;
    FinishSegment(repair_->SegmentDurationMs());
    if (failure) failure_ = failure;  // the first cause of the end stays the reported one
  }

 private:
  bool Write(std::string_view bytes) {
    auto w = file_->Write(bytes);
    if (!w) return Stop(w.error());
    return true;
  }

  bool Stop(const Error& why) {
    failure_ = why;
    return false;
  }

  const Context& ctx_;
  OutFile* file_;
  const StopSignal& stop_;
  const BytesFunc& on_bytes_;
  const std::optional<PullOptions>& opts_;

  int status_ = 0;
  std::int64_t drained_ = 0;
  FlvSplitter splitter_;
  std::string header_;  // the 9-byte file header and the 4-byte first previous-tag-size
  ConfigTagCache cache_;
  std::int64_t bytes_ = 0;
  Clock::time_point file_start_;
  std::optional<Error> failure_;

  TagRepair* repair_ = nullptr;
  std::optional<SegmentMeta> meta_;  // the open segment's, while it has one
  std::string tag_;                  // the tag being rewritten
};

}  // namespace

const net::HttpClient& DefaultPullClient() {
  // No overall or header time limit: a live stream lasts as long as it lasts.
  static const net::HttpClient client([] {
    net::ClientOptions o;
    o.follow_redirects = true;
    return o;
  }());
  return client;
}

Error PullFLVWithOptions(const Context& ctx, const std::string& url, const std::map<std::string, std::string>& headers,
                         OutFile* file, const StopSignal& stop, const BytesFunc& onBytes,
                         const std::optional<PullOptions>& opts) {
  return PullFLVWithOptions(DefaultPullClient(), ctx, url, headers, file, stop, onBytes, opts);
}

Error PullFLVWithOptions(const net::HttpClient& client, const Context& ctx, const std::string& url,
                         const std::map<std::string, std::string>& headers, OutFile* file, const StopSignal& stop,
                         const BytesFunc& onBytes, const std::optional<PullOptions>& opts) {
  // The pull's own context: closing the stop signal cancels it, which aborts a read that is
  // blocked on a silent connection at once. Both end with this call.
  // A repaired recording starts a new file at every configuration change; without somewhere
  // to put it the file would be wrong.
  if (opts && opts->Repair && !opts->NextFile) return ErrRepairNeedsNextFile();
  auto [pull_ctx, cancel] = WithCancel(ctx);
  Error result = [&] {
    DoneRegistration watcher = stop.OnClose([c = cancel] { c(); });

    net::ClientRequest req = net::ClientRequest::Get(url);
    for (const auto& [name, value] : headers) req.headers.Set(name, value);
    if (!req.headers.Has("User-Agent")) req.headers.Set("User-Agent", std::string(kPullUserAgent));
    const std::chrono::nanoseconds read_timeout = opts ? opts->ReadTimeout : kPullReadTimeout;
    if (read_timeout.count() > 0) req.read_timeout = std::chrono::ceil<std::chrono::milliseconds>(read_timeout);

    Pull pull(pull_ctx, file, stop, onBytes, opts);
    auto streamed = client.Stream(
        pull_ctx, req, [&](const net::ClientResponseHead& h) { return pull.OnHead(h); },
        [&](std::string_view chunk) { return pull.OnData(chunk); });
    pull.Finish();
    return pull.Outcome(streamed);
  }();
  cancel();
  if (Is(result, ErrCanceled)) return ErrStopped;
  if (Is(result, net::ErrReadTimeout)) return ErrNoData;
  return result;
}

}  // namespace skyvane::recorder
