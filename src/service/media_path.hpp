// Client-supplied media paths under a root: resolution with the user-facing refusals, and
// the names of files produced beside a source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::service {

// A media file found under its root.
struct MediaFile {
  std::string abs;    // the client's path joined under the root: for messages
  std::string real;   // where it leads, with no link left: what ffmpeg is given to read
  std::string named;  // the client's file name in its directory's real path: results go beside it
};

// `rel` ("/"-separated, trimmed here) looked up under `root` (see OpenBeneath). Refuses empty,
// absolute and escaping paths, and links leading out of the root ("非法文件路径"), and
// directories ("目标路径是目录"); a failed look-up answers the file system's error
// ("stat <path>: no such file or directory").
Result<MediaFile> resolveMedia(std::string_view root, std::string_view rel);

// The path with its extension (the last "." of the last element) replaced by ".mp4".
std::string outputMP4Path(std::string_view path);

// The extension of the last path element, dot included; empty when it has none.
std::string_view fileExt(std::string_view path);

// Whether anything exists at `p` (links followed).
bool pathExists(const std::string& p);
// The size of the file at `p`; 0 when it cannot be read.
std::int64_t sizeOrZero(const std::string& p);

}  // namespace skyvane::service
