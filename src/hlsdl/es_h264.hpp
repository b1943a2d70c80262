// H.264 access units as MPEG-TS carries them: Annex B byte streams of NAL units.
#pragma once

#include <string>
#include <string_view>

namespace skyvane::hlsdl::h264 {

inline constexpr int kNalIDR = 5;
inline constexpr int kNalSPS = 7;
inline constexpr int kNalPPS = 8;

// An IDR slice makes the access unit a sync sample.
bool IsKeyFrame(std::string_view au);

// The first SPS and PPS of the access unit as an Annex B byte stream ("00 00 00 01 SPS
// 00 00 00 01 PPS"); empty unless both are present.
std::string ParameterSets(std::string_view au);

}  // namespace skyvane::hlsdl::h264
