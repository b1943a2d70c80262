#include "recorder/flv_meta.hpp"

#include <bit>
#include <cstring>

#include "recorder/flv_splitter.hpp"

namespace skyvane::recorder {

namespace {

void U16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

void U32(std::string& out, std::uint32_t v) {
  U16(out, v >> 16);
  U16(out, v & 0xffff);
}

void PutKey(std::string& out, std::string_view k) {
  U16(out, static_cast<std::uint32_t>(k.size()));
  out += k;
}

void Number(std::string& out, double v) {
  out += '\x00';
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (i * 8)) & 0xff);
}

void Bool(std::string& out, bool v) {
  out += '\x01';
  out += static_cast<char>(v ? 1 : 0);
}

void End(std::string& out) { out.append("\x00\x00\x09", 3); }

}  // namespace

void SegmentMeta::AddKeyFrame(std::int64_t ms, std::int64_t pos) {
  if (!keys_.empty() && ms - keys_.back().ms < spacing_) return;
  if (keys_.size() >= kMaxIndexedKeyFrames) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < keys_.size(); i += 2) keys_[w++] = keys_[i];
    keys_.resize(w);
    // The kept entries are at least twice the old spacing apart, and so are the next ones.
    spacing_ = std::max<std::int64_t>(spacing_ * 2, keys_.size() > 1 ? (keys_.back().ms - keys_.front().ms) / static_cast<std::int64_t>(keys_.size() - 1) : 1);
    if (ms - keys_.back().ms < spacing_) return;
  }
  keys_.push_back({ms, pos});
}

std::string SegmentMeta::Tag(double duration_s, std::int64_t filesize) const {
  std::string body;
  body.reserve(kMetaBodySize);
  body += '\x02';
  PutKey(body, "onMetaData");
  body += '\x08';
  const std::size_t count_at = body.size();
  U32(body, 0);
  std::uint32_t count = 0;
  auto num = [&](std::string_view k, double v) {
    PutKey(body, k);
    Number(body, v);
    ++count;
  };
  num("duration", duration_s);
  num("filesize", static_cast<double>(filesize));
  if (facts_.Width > 0 && facts_.Height > 0) {
    num("width", facts_.Width);
    num("height", facts_.Height);
  }
  if (facts_.FrameRate > 0) num("framerate", facts_.FrameRate);
  if (facts_.VideoCodec >= 0) num("videocodecid", facts_.VideoCodec);
  if (facts_.AudioCodec >= 0) num("audiocodecid", facts_.AudioCodec);
  PutKey(body, "hasVideo");
  Bool(body, facts_.VideoCodec >= 0);
  PutKey(body, "hasAudio");
  Bool(body, facts_.AudioCodec >= 0);
  PutKey(body, "hasKeyframes");
  Bool(body, !keys_.empty());
  count += 3;
  if (!keys_.empty()) {
    num("lastkeyframetimestamp", static_cast<double>(keys_.back().ms) / 1000.0);
    num("lastkeyframelocation", static_cast<double>(keys_.back().pos));
  }
  // keyframes: {filepositions: [...], times: [...]}, what players read to seek.
  PutKey(body, "keyframes");
  body += '\x03';
  PutKey(body, "filepositions");
  body += '\x0a';
  U32(body, static_cast<std::uint32_t>(keys_.size()));
  for (const auto& k : keys_) Number(body, static_cast<double>(k.pos));
  PutKey(body, "times");
  body += '\x0a';
  U32(body, static_cast<std::uint32_t>(keys_.size()));
  for (const auto& k : keys_) Number(body, static_cast<double>(k.ms) / 1000.0);
  End(body);
  ++count;
  // The rest of the reserved space is an array of nulls (one byte each), so the tag stays
  // plain AMF that every reader walks (long strings are refused by some).
  constexpr std::string_view kPad = "padding";
  const std::size_t pad_overhead = 2 + kPad.size() + 5 + 3;  // key, array header, end marker
  const std::size_t room = kMetaBodySize - body.size() - pad_overhead;
  PutKey(body, kPad);
  body += '\x0a';
  U32(body, static_cast<std::uint32_t>(room));
  body.append(room, '\x05');
  ++count;
  End(body);
  for (int i = 0; i < 4; ++i) body[count_at + i] = static_cast<char>((count >> (8 * (3 - i))) & 0xff);

  std::string tag;
  tag.reserve(kTagOverhead + body.size());
  tag += static_cast<char>(kTagScript);
  tag += static_cast<char>((body.size() >> 16) & 0xff);
  U16(tag, static_cast<std::uint32_t>(body.size() & 0xffff));
  tag.append(7, '\x00');  // timestamp 0, stream id 0
  tag += body;
  U32(tag, static_cast<std::uint32_t>(kTagHeaderSize + body.size()));
  return tag;
}

}  // namespace skyvane::recorder
