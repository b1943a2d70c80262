// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace skyvane::fuzz {

// A broken property is a finding: print what broke and abort, so that libFuzzer saves
// the input.
#define FUZZ_CHECK(cond, what)                                                        \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, \
                   what, #cond);                                                      \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// Cuts a fuzz input into the chunks a streaming reader would be fed: network reads for the
// FLV body, segments for the TS demuxer. The cut points are a function of the input (its
// last byte picks the typical chunk length, and a small generator seeded by it varies the
// lengths), so that a finding replays identically and the fuzzer can steer the cuts.
class Chunks {
 public:
  // `lengths` are the typical chunk lengths to choose from; 0 stands for "all at once".
  template <std::size_t N>
  Chunks(std::string_view data, const std::size_t (&lengths)[N]) : rest_(data) {
    const std::uint8_t seed = data.empty() ? 0 : static_cast<std::uint8_t>(data.back());
    typical_ = lengths[seed % N];
    state_ = 0x9E3779B9u ^ (static_cast<std::uint32_t>(seed) * 0x01000193u) ^ static_cast<std::uint32_t>(data.size());
  }

  // The next chunk; false once the input is used up.
  bool Next(std::string_view& chunk) {
    if (rest_.empty()) return false;
    std::size_t len = rest_.size();
    if (typical_ != 0) {
      // Between half and one and a half times the typical length, at least one byte.
      len = typical_ / 2 + Draw() % (typical_ + 1);
      if (len == 0) len = 1;
    }
    if (len > rest_.size()) len = rest_.size();
    chunk = rest_.substr(0, len);
    rest_.remove_prefix(len);
    return true;
  }

  // A pseudo-random number from the same sequence, for other choices a reader faces.
  std::uint32_t Draw() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::string_view rest_;
  std::size_t typical_ = 0;
  std::uint32_t state_ = 0;
};

}  // namespace skyvane::fuzz
