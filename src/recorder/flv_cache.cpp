#include "recorder/flv_cache.hpp"

#include "recorder/flv_splitter.hpp"

namespace skyvane::recorder {

namespace {

constexpr unsigned kSoundFormatAAC = 10;
constexpr unsigned kCodecAVC = 7;
constexpr unsigned kCodecHEVC = 12;
// An enhanced video header whose packet type is "sequence start"; the frame-type bits vary
// (encoders mark it as a key frame too), so they are masked out.
constexpr unsigned kExVideoSequenceStart = 0x80;
constexpr unsigned kExVideoSequenceMask = 0x8f;

}  // namespace

ConfigTag ClassifyConfigTag(std::string_view tag) {
  if (tag.size() < kTagOverhead) return ConfigTag::None;
  const auto type = static_cast<unsigned char>(tag[0]);
  const std::size_t body_size = TagBodySize(tag);
  if (tag.size() < body_size + kTagOverhead) return ConfigTag::None;
  auto body = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(tag[kTagHeaderSize + i])); };
  switch (type) {
    case kTagScript: return ConfigTag::Script;
    case kTagAudio:
      if (body_size >= 2 && (body(0) >> 4) == kSoundFormatAAC && body(1) == 0) return ConfigTag::AACSequenceHeader;
      return ConfigTag::None;
    case kTagVideo: {
      if (body_size < 2) return ConfigTag::None;
      const unsigned b0 = body(0);
      if ((b0 & 0x80) != 0) return (b0 & kExVideoSequenceMask) == kExVideoSequenceStart ? ConfigTag::VideoSequenceHeader : ConfigTag::None;
      const unsigned codec = b0 & 0x0f;
      if ((codec == kCodecAVC || codec == kCodecHEVC) && body(1) == 0) return ConfigTag::VideoSequenceHeader;
      return ConfigTag::None;
    }
    default: return ConfigTag::None;
  }
}

void ConfigTagCache::Offer(std::string_view tag) {
  std::string* slot = nullptr;
  switch (ClassifyConfigTag(tag)) {
    case ConfigTag::Script: slot = &script_; break;
    case ConfigTag::AACSequenceHeader: slot = &audio_; break;
    case ConfigTag::VideoSequenceHeader: slot = &video_; break;
    case ConfigTag::None: return;
  }
  if (slot->empty()) slot->assign(tag);
}

void ConfigTagCache::AppendTo(std::string& out) const {
  out += script_;
  out += audio_;
  out += video_;
}

}  // namespace skyvane::recorder
