#include "recorder/flv_repair.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "recorder/flv_cache.hpp"
#include "recorder/flv_splitter.hpp"

namespace skyvane::recorder {

namespace {

// Upstream frame rates believed; anything else counts as unknown.
constexpr double kMinFrameRate = 1, kMaxFrameRate = 240;
// Frame steps assumed before the stream shows its own.
constexpr std::int64_t kDefaultVideoFrameMs = 40;
constexpr std::int64_t kDefaultAudioFrameMs = 23;
// A jump is a step of more than this many video frames, but never below the floor: a
// stream's own jitter and a late audio packet must not count.
constexpr std::int64_t kJumpFrames = 5;
constexpr std::int64_t kMinJumpMs = 250;
// Media tags remembered for recognising a replay after a reconnection (about half a minute).
constexpr std::size_t kRecentTags = 2048;
// A replay repeats what the upstream buffered before the drop (about a GOP): a tag older than
// this before the last one written is not one, even with the same bytes (a restarted stream).
constexpr std::int64_t kReplayWindowMs = 3000;
// Most replayed bytes kept to start a segment with; a longer GOP is given up.
constexpr std::size_t kMaxGopBytes = 32u << 20;
// Most audio tags kept for a segment's first key frame.
constexpr std::size_t kMaxHeldAudio = 64;

unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::string_view Body(std::string_view tag) { return tag.substr(kTagHeaderSize, TagBodySize(tag)); }

bool IsVideoKey(std::string_view body) {
  if (body.empty()) return false;
  const unsigned b0 = Byte(body, 0);
  return ((b0 >> 4) & 0x07) == 1;  // frame type 1 in the legacy and the enhanced header alike
}

// The codec id the metadata names: the legacy header's own; for an enhanced header HEVC keeps
// the id players know it by (12), other codecs are named by their FourCC as a number.
int VideoCodecId(std::string_view body) {
  const unsigned b0 = Byte(body, 0);
  if ((b0 & 0x80) == 0) return static_cast<int>(b0 & 0x0f);
  if (body.size() < 5) return -1;
  const std::string_view fourcc = body.substr(1, 4);
  if (fourcc == "hvc1") return 12;
  std::uint32_t v = 0;
  for (std::size_t i = 1; i < 5; ++i) v = (v << 8) | Byte(body, i);
  return static_cast<int>(v);
}

// Minimal AMF0 reading: enough to walk an onMetaData and pick out numbers.
struct Amf {
  std::string_view s;
  std::size_t p = 0;
  bool ok = true;

  bool Need(std::size_t n) {
    if (s.size() - p < n) ok = false;
    return ok;
  }
  std::uint32_t U(std::size_t n) {
    if (!Need(n)) return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | Byte(s, p + i);
    p += n;
    return v;
  }
  std::string_view Str(std::size_t n) {
    if (!Need(n)) return {};
    auto r = s.substr(p, n);
    p += n;
    return r;
  }
  double Num() {
    if (!Need(8)) return 0;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | Byte(s, p + i);
    p += 8;
    return std::bit_cast<double>(bits);
  }
  // Reads one value; numbers under a wanted key go to `on_number`.
  void Value(int depth, const std::function<void(std::string_view, double)>& on_number, std::string_view key) {
    if (depth > 8 || !Need(1)) {
      ok = false;
      return;
    }
    const unsigned type = U(1);
    switch (type) {
      case 0: {
        double v = Num();
        if (ok && depth == 1) on_number(key, v);
        return;
      }
      case 1: U(1); return;
      case 2: Str(U(2)); return;
      case 3: Props(depth + 1, on_number); return;
      case 5: case 6: return;  // null, undefined
      case 8: U(4); Props(depth + 1, on_number); return;
      case 10: {
        std::uint32_t n = U(4);
        for (std::uint32_t i = 0; ok && i < n; ++i) Value(depth + 1, on_number, {});
        return;
      }
      case 11: Str(10); return;  // date
      case 12: Str(U(4)); return;
      default: ok = false; return;
    }
  }
  void Props(int depth, const std::function<void(std::string_view, double)>& on_number) {
    while (ok) {
      std::string_view k = Str(U(2));
      if (!ok) return;
      if (k.empty() && p < s.size() && Byte(s, p) == 9) {
        ++p;
        return;
      }
      Value(depth, on_number, k);
    }
  }
};

}  // namespace

std::uint32_t TagTimestamp(std::string_view tag) {
  return (Byte(tag, 7) << 24) | (Byte(tag, 4) << 16) | (Byte(tag, 5) << 8) | Byte(tag, 6);
}

void SetTagTimestamp(char* tag, std::uint32_t ts) {
  tag[4] = static_cast<char>((ts >> 16) & 0xff);
  tag[5] = static_cast<char>((ts >> 8) & 0xff);
  tag[6] = static_cast<char>(ts & 0xff);
  tag[7] = static_cast<char>((ts >> 24) & 0xff);
}

bool ReadMetaData(std::string_view tag, StreamFacts& facts) {
  if (tag.size() < kTagOverhead || Byte(tag, 0) != kTagScript) return false;
  Amf a{Body(tag)};
  if (a.U(1) != 2 || a.Str(a.U(2)) != "onMetaData" || !a.ok) return false;
  StreamFacts got;
  a.Value(0, [&](std::string_view k, double v) {
    if (!(v > 0) || v > 100000) return;
    if (k == "width") got.Width = v;
    else if (k == "height") got.Height = v;
    // A rate outside this range is a broken field; trusted, it would skew the jump threshold.
    else if (k == "framerate" && v >= kMinFrameRate && v <= kMaxFrameRate) got.FrameRate = v;
  }, {});
  facts.Width = got.Width;
  facts.Height = got.Height;
  facts.FrameRate = got.FrameRate;
  return true;
}

std::int64_t TagRepair::JumpThresholdMs() const {
  std::int64_t frame = kDefaultVideoFrameMs;
  if (facts_.FrameRate > 0) frame = static_cast<std::int64_t>(1000.0 / facts_.FrameRate + 0.5);
  else if (video_.frame > 0) frame = video_.frame;
  return std::max(kMinJumpMs, kJumpFrames * frame);
}

std::int64_t TagRepair::SegmentDurationMs() const {
  std::int64_t end = 0;
  if (video_.seen) end = std::max(end, video_.last_out + (video_.frame > 0 ? video_.frame : kDefaultVideoFrameMs));
  if (audio_.seen) end = std::max(end, audio_.last_out + (audio_.frame > 0 ? audio_.frame : kDefaultAudioFrameMs));
  return end;
}

void TagRepair::NewConnection() {
  pending_ = Pending::AtKey;
  started_ = false;  // the connection writes into a new, empty file
  held_.clear();
  dedup_ = !recent_.empty();
}

void TagRepair::BeginSegment(std::int64_t in) {
  ended_ms_ = SegmentDurationMs();
  pending_ = Pending::None;
  started_ = true;
  held_.clear();
  video_key_ = false;
  for (Track* t : {&audio_, &video_}) {
    const std::int64_t frame = t->frame;
    *t = Track{};
    t->offset = -in;
    t->frame = frame;
  }
}

bool TagRepair::Duplicate(std::uint64_t key) { return recent_.contains(key); }

void TagRepair::Remember(std::uint64_t key) {
  if (!recent_.insert(key).second) return;
  recent_order_.push_back(key);
  if (recent_order_.size() > kRecentTags) {
    recent_.erase(recent_order_.front());
    recent_order_.pop_front();
  }
}

void TagRepair::Header(std::string_view tag, std::string& slot, bool video) {
  const std::string_view body = Body(tag);
  if (video) facts_.VideoCodec = VideoCodecId(body);
  else facts_.AudioCodec = static_cast<int>(Byte(body, 0) >> 4);
  if (!slot.empty() && Body(slot) == body) return;  // the same configuration again
  const bool changed = !slot.empty();
  slot.assign(tag);
  // Tags after a changed configuration need a file that starts with it.
  if (changed && started_) pending_ = Pending::AtAny;
}

RepairStep TagRepair::Push(std::string_view tag) {
  if (tag.size() < kTagOverhead || tag.size() < TagBodySize(tag) + kTagOverhead) return {};
  switch (ClassifyConfigTag(tag)) {
    case ConfigTag::Script:
      ReadMetaData(tag, facts_);
      return {};  // every segment carries its own
    case ConfigTag::AACSequenceHeader: Header(tag, audio_hdr_, false); return {};
    case ConfigTag::VideoSequenceHeader: Header(tag, video_hdr_, true); return {};
    case ConfigTag::None: break;
  }
  const auto type = Byte(tag, 0);
  if (type != kTagAudio && type != kTagVideo) return {};
  if (TagBodySize(tag) == 0) return {};
  return Media(tag, type == kTagVideo);
}

RepairStep TagRepair::Media(std::string_view tag, bool video) {
  const std::int64_t in = TagTimestamp(tag);
  const bool key = video && IsVideoKey(Body(tag));
  const std::uint64_t id = std::hash<std::string_view>{}(tag) ^ (static_cast<std::uint64_t>(in) << 1);
  if (dedup_) {
    if (last_written_in_ - in <= kReplayWindowMs && Duplicate(id)) {
      if (key) {
        gop_.clear();
        gop_bytes_ = 0;
      }
      if (key || !gop_.empty()) {
        gop_bytes_ += tag.size();
        if (gop_bytes_ <= kMaxGopBytes) gop_.emplace_back(tag);
        else gop_.clear();
      }
      return {};
    }
    dedup_ = false;  // the replay is over at the first tag not written before
    auto gop = std::exchange(gop_, {});
    gop_bytes_ = 0;
    if (!key && pending_ != Pending::None) {
      // The new segment needs the replayed key frame and what follows it.
      for (const auto& t : gop) {
        RepairStep st = Media(t, Byte(t, 0) == kTagVideo);
        if (st.What == RepairStep::Action::Write) prefix_.emplace_back(t, st);
      }
    }
  }

  RepairStep step;
  if (pending_ != Pending::None) {
    // A stream with video starts a segment on a key frame, unless the change that ended the
    // last one must take effect at once; video before the next key frame is dropped then.
    const bool has_video = !video_hdr_.empty();
    if (pending_ == Pending::AtKey && has_video && !key) {
      if (!started_) {
        // Audio that came since the last video tag plays with the coming key frame (an
        // encoder often sends it just before); older audio has no picture.
        if (video) held_.clear();
        else if (held_.size() < kMaxHeldAudio) held_.emplace_back(tag);
        return {};
      }
    } else if (pending_ == Pending::AtAny && video && !key) {
      return {};  // could not start the new segment; the old one has the new configuration
    } else if (!held_.empty() && key) {
      auto held = std::exchange(held_, {});
      BeginSegment(std::min<std::int64_t>(TagTimestamp(held.front()), in));
      for (const auto& h : held) {
        RepairStep st = Media(h, false);
        if (st.What == RepairStep::Action::Write) prefix_.emplace_back(h, st);
      }
      if (!prefix_.empty()) prefix_.front().second.Begin = true;
      else step.Begin = true;
    } else if (video && !key) {
      // No video header is known yet: a segment cannot start on this frame, and starting it
      // here would leave the writer without the file it expects.
      return {};
    } else {
      step.Begin = true;
      BeginSegment(in);
    }
  }
  if (video && !video_key_) {
    if (!key) return {};
    video_key_ = true;
  }

  Track& t = video ? video_ : audio_;
  Track& other = video ? audio_ : video_;
  const std::int64_t thr = JumpThresholdMs();
  std::int64_t out = in + t.offset;
  if (t.seen) {
    const std::int64_t step_ms = out - t.last_out;
    const bool other_agrees = other.seen && std::abs(out - other.last_out) <= thr;
    if ((step_ms > thr || step_ms < -thr) && !other_agrees) {
      // A jump: follow the other track if it already jumped the same way, else continue
      // one frame after this track's last tag.
      const std::int64_t follow = in + other.offset;
      if (other.seen && follow >= t.last_out && follow - t.last_out <= thr) {
        t.offset = other.offset;
      } else {
        const std::int64_t frame = t.frame > 0 ? t.frame : (video ? kDefaultVideoFrameMs : kDefaultAudioFrameMs);
        t.offset = t.last_out + frame - in;
      }
      out = in + t.offset;
    } else if (step_ms > 0 && step_ms <= thr) {
      t.frame = step_ms;
    }
    out = std::max(out, t.last_out);  // never backwards within a track
  } else if (!other.seen) {
    out = 0;
  } else {
    // The second track's first tag: on the same clock, unless that clock is far off.
    if (std::abs(out - other.last_out) > thr) {
      t.offset = other.last_out - in;
      out = other.last_out;
    }
    out = std::max<std::int64_t>(out, 0);
  }
  t.seen = true;
  t.last_in = in;
  t.last_out = out;
  Remember(id);
  last_written_in_ = in;
  step.What = RepairStep::Action::Write;
  step.Timestamp = static_cast<std::uint32_t>(out);
  step.KeyFrame = key;
  return step;
}

}  // namespace skyvane::recorder
