// Shared by the downloader tests: a local HLS origin, a temporary directory, retries that
// record their waits instead of sleeping, and ffprobe's view of a produced file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_hls_server.hpp"
#include "hlsdl/convert.hpp"
#include "support/test_server.hpp"

namespace skyvane::hlsdl::testing {

// What ffprobe reports about a media file, and whether every packet decodes.
struct Probe {
  std::vector<std::string> codecs;  // "h264", "aac", ... in stream order
  std::vector<std::string> tags;    // the sample entries: "avc1", "hvc1", "mp4a", ...
  double duration = 0;
  bool decodes = false;
  std::string errors;
};
Probe ProbeFile(const std::filesystem::path& file);

// One stream's packets as ffprobe reads them from a file, in file order (seconds).
struct StreamPackets {
  std::vector<double> dts;
  double end = 0;  // the last packet's decoding time plus its duration
};
std::vector<StreamPackets> PacketTimes(const std::filesystem::path& file);

class HlsFixture : public ::testing::Test {
 protected:
  // Retries that record the waits they were asked for and return at once.
  ConvertOptions Options() {
    ConvertOptions o;
    if (concurrency_ > 0) o.concurrency = concurrency_;
    o.retry.sleep = [this](const Context& ctx, Clock::duration d) {
      std::lock_guard lk(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      return !ctx.Done();
    };
    return o;
  }
  std::vector<std::chrono::milliseconds> Waits() {
    std::lock_guard lk(mu_);
    return waits_;
  }
  // Converts with the recording retries; collects the progress reports.
  Result<void> Run(const std::string& url, const std::filesystem::path& out, const Context& ctx = {}) {
    progress_.clear();
    return Convert(ctx, url, out, [this](double p) { progress_.push_back(p); }, Options());
  }
  // The files left in the output directory.
  std::vector<std::string> Files() const;

  fakes::FakeHlsServer server_;
  testsupport::TempDir dir_;
  std::filesystem::path out_ = dir_.Path() / "out" / "video.mp4";
  std::vector<double> progress_;
  // Segments fetched at once by Options(); 0 keeps the default. Tests that count which
  // segments were asked for after a failure fetch one at a time, so the count is exact.
  int concurrency_ = 0;

 private:
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace skyvane::hlsdl::testing
