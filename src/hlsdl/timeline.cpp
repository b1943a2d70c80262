#include "hlsdl/timeline.hpp"

#include <algorithm>

#include "hlsdl/ts_demuxer.hpp"

namespace skyvane::hlsdl {

void Timeline::AddTrack(int track, std::int64_t nominal) {
  Track& t = tracks_[track];
  t.frame = std::max<std::int64_t>(nominal, 1);
  // A track that first appears after a splice belongs to the timeline of that splice.
  t.epoch = epochs_.size() - 1;
}

void Timeline::Discontinuity() {
  // A second splice before any frame came from the first one replaces it.
  if (!epochs_.back().placed) return;
  epochs_.push_back(Epoch{});
  for (auto& [id, t] : tracks_) t.restart = true;
}

std::int64_t Timeline::End() const {
  std::int64_t end = 0;
  bool any = false;
  for (const auto& [id, t] : tracks_) {
    if (!t.started) continue;
    end = any ? std::max(end, t.last + t.frame) : t.last + t.frame;
    any = true;
  }
  return end;
}

bool Timeline::Jumps(const Track& t, std::int64_t mapped) const {
  return t.started && (mapped < t.last - kMaxBackStep || mapped > t.last + kMaxForwardStep);
}

void Timeline::Enter(Track& t, std::size_t e, std::int64_t raw) {
  Epoch& epoch = epochs_[e];
  if (!epoch.placed) {
    // With no frame written yet there is nothing to continue from.
    bool any = std::ranges::any_of(tracks_, [](const auto& kv) { return kv.second.started; });
    epoch.offset = any ? End() - raw : 0;
    epoch.placed = true;
  }
  t.epoch = e;
}

Timeline::Stamps Timeline::Map(int track, std::int64_t pts, std::int64_t dts, std::int64_t duration) {
  Track& t = tracks_[track];
  if (duration > 0) t.frame = duration;
  const std::int64_t raw = dts != kNoTimestamp ? dts : pts;
  if (raw == kNoTimestamp) return {pts, dts};

  const std::size_t newest = epochs_.size() - 1;
  bool entered = false;  // the track changed timelines with this frame
  if (t.restart || !epochs_[t.epoch].placed) {
    // After an explicit discontinuity every track joins the same new timeline, whatever
    // its own timestamps say: the source's distance between the tracks is kept.
    t.restart = false;
    Enter(t, newest, raw);
    entered = true;
  } else if (Jumps(t, raw + epochs_[t.epoch].offset)) {
    // A jump without a marker. Another track may have made the same jump already: when
    // this one fits the timeline that track started, it joins it.
    if (newest != t.epoch && epochs_[newest].placed && !Jumps(t, raw + epochs_[newest].offset)) {
      t.epoch = newest;
    } else {
      epochs_.push_back(Epoch{});
      Enter(t, epochs_.size() - 1, raw);
    }
    entered = true;
  }

  const std::int64_t mapped = raw + epochs_[t.epoch].offset;
  if (t.started && !entered) {
    if (duration <= 0 && mapped > t.last && mapped - t.last <= kMaxForwardStep) {
      t.frame = mapped - t.last;  // video: the spacing of its frames
    }
    t.last = std::max(t.last, mapped);
  } else {
    // A new timeline is judged from its own frames on; where it overlaps the last one a
    // little, the muxer nudges the overlap forward.
    t.last = mapped;
  }
  t.started = true;
  const std::int64_t offset = epochs_[t.epoch].offset;
  return {pts == kNoTimestamp ? pts : pts + offset, dts == kNoTimestamp ? dts : dts + offset};
}

}  // namespace skyvane::hlsdl
