// Files of a burn-in job: the result's name beside the video, where fonts come from, and the
// scratch directory that holds the subtitle script while ffmpeg runs.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::service {

// The video path with its extension removed and "_danmaku.mp4" appended.
std::string burnOutputPath(std::string_view videoPath);

// Where libass should look for fonts. Empty on Linux: fontconfig finds them, and the
// installed CJK fonts stand in for the script's font.
std::string defaultBurnFontsDir();

// Name pattern of the scratch directories, for whoever needs to look for leftovers.
inline constexpr std::string_view kBurnTempPattern = "vantrel-burn-";

// A fresh directory "vantrel-burn-XXXXXX" under `parent` (the system's temporary folder when
// empty), removed with everything in it when the object goes.
class BurnTempDir {
 public:
  static Result<BurnTempDir> Make(const std::string& parent);
  ~BurnTempDir();
  BurnTempDir(BurnTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  BurnTempDir(const BurnTempDir&) = delete;
  BurnTempDir& operator=(const BurnTempDir&) = delete;
  BurnTempDir& operator=(BurnTempDir&&) = delete;

  const std::string& Path() const { return path_; }

 private:
  explicit BurnTempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes `text` to `path` with mode 0644, replacing what was there.
Result<void> writeFile0644(const std::string& path, std::string_view text);

}  // namespace skyvane::service
