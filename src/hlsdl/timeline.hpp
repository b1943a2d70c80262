// One continuous timeline for the tracks of a download. Streams spliced together (inserted
// ads, joined clips, an encoder restart) start their timestamps over, or jump far ahead;
// written as they are, the file would run backwards or freeze. Each run of continuous
// timestamps is a timeline, and each new one is moved to continue where the last ended.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace skyvane::hlsdl {

class Timeline {
 public:
  // A step back of more than this, or ahead of more than that, within one track starts a
  // new timeline (90 kHz). Small steps back are left to the muxer, which nudges them.
  static constexpr std::int64_t kMaxBackStep = 45000;     // 0.5 s: more than any B-frame reordering
  static constexpr std::int64_t kMaxForwardStep = 450000;  // 5 s: more than any gap between two frames

  // `nominal`: a frame's length (90 kHz) until the track's own frames tell it.
  void AddTrack(int track, std::int64_t nominal);
  // An explicit discontinuity: every track's next frame is on a new timeline, the same one
  // for all of them, so that picture and sound keep their distance across the splice.
  void Discontinuity();

  struct Stamps {
    std::int64_t pts;
    std::int64_t dts;
  };
  // Moves a frame's 90 kHz timestamps onto the continuous timeline; missing ones
  // (kNoTimestamp) stay missing. `duration` is the frame's length when known, else 0.
  Stamps Map(int track, std::int64_t pts, std::int64_t dts, std::int64_t duration = 0);

 private:
  struct Epoch {
    std::int64_t offset = 0;  // added to the source timestamps
    bool placed = false;      // the offset is known once a frame has entered
  };
  struct Track {
    std::size_t epoch = 0;
    std::int64_t last = 0;   // the last mapped decoding time
    bool started = false;
    std::int64_t frame = 0;  // a frame's length
    bool restart = false;    // the next frame enters the newest timeline
  };

  // Where the next timeline begins: the end of the track that reaches furthest.
  std::int64_t End() const;
  bool Jumps(const Track& t, std::int64_t mapped) const;
  // Puts `t` on epoch `e`, placing the epoch so that `raw` lands at End() if it has no
  // offset yet.
  void Enter(Track& t, std::size_t e, std::int64_t raw);

  std::vector<Epoch> epochs_{Epoch{0, true}};
  std::map<int, Track> tracks_;
};

}  // namespace skyvane::hlsdl
