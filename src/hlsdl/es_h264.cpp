#include "hlsdl/es_h264.hpp"

#include <cstring>

namespace skyvane::hlsdl::h264 {

namespace {

// Position of the next "00 00 01" at or after `from`, or npos. memchr finds the candidate
// 0x01 bytes quickly; most of a slice's bytes are never looked at one by one.
std::size_t FindStartCode(std::string_view d, std::size_t from) {
  std::size_t i = from + 2;
  while (i < d.size()) {
    const void* hit = std::memchr(d.data() + i, 1, d.size() - i);
    if (hit == nullptr) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - d.data());
    if (d[i - 1] == 0 && d[i - 2] == 0) return i - 2;
    ++i;
  }
  return std::string_view::npos;
}

int NalType(std::string_view nal) { return nal.empty() ? -1 : static_cast<unsigned char>(nal[0]) & 0x1F; }

// Visits NAL units in order until `fn` answers false.
template <typename Fn>
void VisitNALs(std::string_view au, Fn&& fn) {
  std::size_t sc = FindStartCode(au, 0);
  while (sc != std::string_view::npos) {
    std::size_t begin = sc + 3;
    std::size_t next = FindStartCode(au, begin);
    std::size_t end = next == std::string_view::npos ? au.size() : next;
    // A four-byte start code leaves one zero byte before the next "00 00 01".
    while (end > begin && au[end - 1] == 0) --end;
    if (end > begin && !fn(au.substr(begin, end - begin))) return;
    sc = next;
  }
}

}  // namespace

bool IsKeyFrame(std::string_view au) {
  // The first slice decides; the NAL units before it are small (delimiter, SPS, PPS, SEI).
  bool key = false;
  VisitNALs(au, [&](std::string_view nal) {
    int type = NalType(nal);
    if (type < 1 || type > kNalIDR) return true;
    key = type == kNalIDR;
    return false;
  });
  return key;
}

std::string ParameterSets(std::string_view au) {
  std::string_view sps, pps;
  VisitNALs(au, [&](std::string_view nal) {
    if (NalType(nal) == kNalSPS && sps.empty()) sps = nal;
    if (NalType(nal) == kNalPPS && pps.empty()) pps = nal;
    return sps.empty() || pps.empty();
  });
  if (sps.empty() || pps.empty()) return {};
  static constexpr std::string_view kStart("\0\0\0\1", 4);
  std::string out;
  out.reserve(8 + sps.size() + pps.size());
  out.append(kStart).append(sps).append(kStart).append(pps);
  return out;
}

}  // namespace skyvane::hlsdl::h264
