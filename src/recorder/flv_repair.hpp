// Turns the tags of a live FLV stream into clean segments: each segment begins on a key frame
// at time 0 with the sequence headers in force, a changed sequence header starts a new one,
// timestamp jumps are folded into a continuous timeline, and tags a reconnected upstream
// sends again are dropped. Pure: it sees whole tags and says what to do with each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace skyvane::recorder {

// What the upstream's own metadata and sequence headers say about the stream.
struct StreamFacts {
  double Width = 0, Height = 0, FrameRate = 0;
  int VideoCodec = -1, AudioCodec = -1;  // FLV codec ids; -1 unknown
};

struct RepairStep {
  enum class Action { Drop, Write };
  Action What = Action::Drop;
  // Before this tag a segment begins: the writer closes the current file if it holds
  // anything, and starts the next with the file header, its own metadata and Headers().
  bool Begin = false;
  // Write: the tag's timestamp in the segment (the tag's own bytes otherwise unchanged).
  std::uint32_t Timestamp = 0;
  bool KeyFrame = false;  // a video key frame (for the seek index)
};

class TagRepair {
 public:
  // Whole tags: header, body, previous-tag-size.
  RepairStep Push(std::string_view tag);

  // A new connection: the next segment begins at the next key frame, and tags the upstream
  // replays from before the drop are skipped until the first new one. When that one is not
  // a key frame, the replayed tags from the last key frame on are needed to start the new
  // segment: Push then also hands them over, see TakePrefix.
  void NewConnection();
  // Tags (with their steps) to write before the tag the last Push was given; usually none.
  std::vector<std::pair<std::string, RepairStep>> TakePrefix() { return std::exchange(prefix_, {}); }
  bool HasPrefix() const { return !prefix_.empty(); }
  // A duration roll-over is due: the next segment begins at the next key frame (at the next
  // media tag for a stream without video).
  void RollOver() { pending_ = pending_ == Pending::None ? Pending::AtKey : pending_; }
  bool RollOverPending() const { return pending_ != Pending::None; }

  // The sequence headers in force (whole tags, timestamp as received), in file order.
  const std::string& AudioHeader() const { return audio_hdr_; }
  const std::string& VideoHeader() const { return video_hdr_; }
  const StreamFacts& Facts() const { return facts_; }
  // Milliseconds of the current segment covered so far (last timestamp plus one frame).
  std::int64_t SegmentDurationMs() const;
  // The same for the segment that the last Begin ended.
  std::int64_t EndedSegmentDurationMs() const { return ended_ms_; }

  // Beyond this a step between two tags of one track is a jump; a few frame durations.
  std::int64_t JumpThresholdMs() const;

 private:
  enum class Pending { None, AtKey, AtAny };
  struct Track {
    bool seen = false;       // a tag of this track was written in the segment
    std::int64_t offset = 0;  // segment time = upstream time + offset
    std::int64_t last_in = 0, last_out = 0;
    std::int64_t frame = 0;  // last normal step, ms
  };

  RepairStep Media(std::string_view tag, bool video);
  void Header(std::string_view tag, std::string& slot, bool video);
  void BeginSegment(std::int64_t in);
  bool Duplicate(std::uint64_t key);
  void Remember(std::uint64_t key);

  std::string audio_hdr_, video_hdr_;
  StreamFacts facts_;
  Pending pending_ = Pending::AtKey;
  bool started_ = false;      // the current segment has media
  bool video_key_ = false;    // a video key frame opened the segment's video
  Track audio_, video_;
  std::int64_t ended_ms_ = 0;

  // Recently written media tags (type, time, size and a hash of the bytes), to recognise
  // what a reconnected upstream sends again.
  bool dedup_ = false;
  std::int64_t last_written_in_ = 0;
  std::vector<std::string> gop_;  // replayed tags since the last replayed key frame
  std::size_t gop_bytes_ = 0;
  std::vector<std::pair<std::string, RepairStep>> prefix_;
  std::vector<std::string> held_;  // audio waiting for the first key frame of a segment
  std::deque<std::uint64_t> recent_order_;
  std::unordered_set<std::uint64_t> recent_;
};

// The upstream tag's timestamp (24 bits plus the extension byte).
std::uint32_t TagTimestamp(std::string_view tag);
// Sets the timestamp in a tag's header (first 8 bytes of `tag`).
void SetTagTimestamp(char* tag, std::uint32_t ts);

// Fills width, height and frame rate from an upstream onMetaData tag; false when it is not one.
bool ReadMetaData(std::string_view tag, StreamFacts& facts);

}  // namespace skyvane::recorder
