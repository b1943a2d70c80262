// Fixtures shared by the burn-in tests: danmaku archives written line by line, decoded
// frames to compare pictures, and a look for leftover scratch directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane::testsupport {

// One archive line (JSON and "\n") for an event of `type` at Unix second `ts`.
std::string ArchiveLine(std::string_view type, std::string_view user, std::string_view content, std::int64_t ts,
                        std::uint64_t count = 0, std::string_view gift = "");

// The frame shown at `seconds` as 8-bit gray pixels, `width` × `height` (scaled to that
// size); empty, with a message added to the test, when ffmpeg fails.
std::vector<std::uint8_t> GrayFrame(const std::filesystem::path& video, double seconds, int width, int height);

// Pixels inside the rectangle whose gray values differ by more than `threshold`.
int ChangedPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int x0, int y0,
                  int x1, int y1, int threshold = 60);

// Entries of `dir` whose names start like the jobs' scratch directories.
std::vector<std::string> ScratchDirs(const std::filesystem::path& dir);

}  // namespace skyvane::testsupport
