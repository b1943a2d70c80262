// The onMetaData tag a segment starts with. Its size is fixed, so it is written as a valid
// placeholder when the segment opens (a crash leaves a playable file) and rewritten in place
// with the true duration, size and seek index when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recorder/flv_repair.hpp"

namespace skyvane::recorder {

// Body bytes reserved for the metadata; the seek index is thinned to fit.
inline constexpr std::size_t kMetaBodySize = 20 * 1024;
// Most key frames the index keeps (each costs 18 bytes in the tag).
inline constexpr std::size_t kMaxIndexedKeyFrames = 1000;

class SegmentMeta {
 public:
  explicit SegmentMeta(StreamFacts facts = {}) : facts_(facts) {}

  // A key frame at `ms` in the segment whose tag starts at file position `pos`. Once the
  // index is full every other entry goes and the spacing between entries doubles.
  void AddKeyFrame(std::int64_t ms, std::int64_t pos);

  // The whole tag (header, body of kMetaBodySize, previous-tag-size).
  std::string Tag(double duration_s, std::int64_t filesize) const;

  std::size_t IndexSize() const { return keys_.size(); }

 private:
  struct Key {
    std::int64_t ms, pos;
  };
  StreamFacts facts_;
  std::vector<Key> keys_;
  std::int64_t spacing_ = 0;  // least ms between two indexed key frames
};

}  // namespace skyvane::recorder
