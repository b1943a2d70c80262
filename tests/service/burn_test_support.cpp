#include "service/burn_test_support.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "danmaku/event.hpp"
#include "service/burn_files.hpp"

namespace skyvane::testsupport {

namespace fs = std::filesystem;

std::string ArchiveLine(std::string_view type, std::string_view user, std::string_view content, std::int64_t ts,
                        std::uint64_t count, std::string_view gift) {
  danmaku::DanmakuEvent e;
  e.Type = type;
  e.User = user;
  e.Content = content;
  e.GiftName = gift;
  e.Count = count;
  e.TS = ts;
  return danmaku::EncodeEvent(e) + "\n";
}

std::vector<std::uint8_t> GrayFrame(const fs::path& video, double seconds, int width, int height) {
  SpawnOptions o;
  o.argv = {"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", video.string(), "-frames:v", "1",
            "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height), "-pix_fmt", "gray",
            "-f", "rawvideo", "-"};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = RunCapture(Context::Background(), o);
  if (!r || !r->status.Success()) {
    ADD_FAILURE() << "frame of " << video << ": " << (r ? r->err : r.error().Text());
    return {};
  }
  if (r->out.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    ADD_FAILURE() << "frame of " << video << " has " << r->out.size() << " bytes";
    return {};
  }
  return {r->out.begin(), r->out.end()};
}

int ChangedPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int x0, int y0,
                  int x1, int y1, int threshold) {
  if (a.size() != b.size() || a.empty()) return -1;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      if (std::abs(int(a[i]) - int(b[i])) > threshold) ++n;
    }
  }
  return n;
}

std::vector<std::string> ScratchDirs(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& ent : fs::directory_iterator(dir, ec)) {
    std::string name = ent.path().filename().string();
    if (name.rfind(service::kBurnTempPattern, 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace skyvane::testsupport
