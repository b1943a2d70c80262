// The FLV splitter on arbitrary bodies cut into arbitrary reads. Besides memory errors it
// checks what the recorder relies on: the units come in the order header, first
// previous-tag-size, tags; each has the size its kind and header announce; together with
// the bytes still pending they are exactly the bytes fed, in order; and the end-of-input
// error tells a clean end from a cut one.
#include <cstdint>
#include <string>
#include <string_view>

#include "recorder/flv_splitter.hpp"
#include "support.hpp"

using skyvane::recorder::FlvSplitter;
namespace recorder = skyvane::recorder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Single bytes, small reads, typical socket reads, and the whole body at once.
  static constexpr std::size_t kLengths[] = {1, 5, 11, 64, 4096, 0};
  skyvane::fuzz::Chunks chunks(input, kLengths);

  FlvSplitter splitter;
  std::string units;  // every unit's bytes, in order
  std::size_t fed = 0, count = 0;
  std::string_view chunk;
  while (chunks.Next(chunk)) {
    fed += chunk.size();
    for (;;) {
      const std::size_t before = chunk.size();
      auto unit = splitter.Next(chunk);
      if (!unit) {
        FUZZ_CHECK(chunk.empty(), "no unit although input was left");
        break;
      }
      FUZZ_CHECK(before - chunk.size() <= unit->bytes.size(), "consumed more than the unit");
      const FlvSplitter::Kind want = count == 0   ? FlvSplitter::Kind::FileHeader
                                     : count == 1 ? FlvSplitter::Kind::FirstPrevTagSize
                                                  : FlvSplitter::Kind::Tag;
      FUZZ_CHECK(unit->kind == want, "units out of order");
      std::size_t expected = 0;
      switch (unit->kind) {
        case FlvSplitter::Kind::FileHeader: expected = recorder::kFLVHeaderSize; break;
        case FlvSplitter::Kind::FirstPrevTagSize: expected = recorder::kPrevTagSizeLen; break;
        case FlvSplitter::Kind::Tag:
          FUZZ_CHECK(unit->bytes.size() >= recorder::kTagHeaderSize, "tag shorter than its header");
          expected = recorder::TagBodySize(unit->bytes) + recorder::kTagOverhead;
          break;
      }
      FUZZ_CHECK(unit->bytes.size() == expected, "unit size differs from the announced size");
      units.append(unit->bytes);
      ++count;
    }
    FUZZ_CHECK(units.size() + splitter.Pending() == fed, "bytes lost or invented");
  }
  FUZZ_CHECK(input.starts_with(units), "units are not the input's bytes");
  const bool clean = splitter.Pending() == 0;
  FUZZ_CHECK(skyvane::Is(splitter.EndError(), clean ? recorder::ErrEOF : recorder::ErrUnexpectedEOF),
             "end-of-input error does not match the pending bytes");
  return 0;
}
