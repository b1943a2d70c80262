// The HLS downloader on its own, for the HLS→MP4 comparison (bench/hlsdl_bench.sh):
//   hlsdl_convert <m3u8 address> <output.mp4>
// Prints the wall time in seconds on success; exit status 1 with the error otherwise.
#include <chrono>
#include <cstdio>

#include "hlsdl/convert.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <m3u8 address> <output.mp4>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto r = skyvane::hlsdl::Convert(skyvane::Context::Background(), argv[1], argv[2], nullptr);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
