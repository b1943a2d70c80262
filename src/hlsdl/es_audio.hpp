// Audio frame headers inside MPEG-TS: ADTS (AAC) and MPEG-1/2 audio. A PES packet carries
// several frames; the demuxer cuts them apart and the muxer configures tracks from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane::hlsdl {

struct AudioHeader {
  std::size_t header_size = 0;  // bytes before the payload (ADTS: 7 or 9; MPEG audio: 4)
  std::size_t frame_size = 0;   // whole frame, header included; 0 when unknown (free format)
  int sample_rate = 0;
  int channels = 0;             // 0: given elsewhere (ADTS channel configuration 0)
  int samples = 0;              // samples per channel in the frame
  int aac_object_type = 0;      // ADTS only: profile + 1
  int aac_rate_index = 0;       // ADTS only
  int aac_channel_config = 0;   // ADTS only
};

// The header at the start of `data`; nullopt when there is none (or too few bytes).
std::optional<AudioHeader> ParseADTS(std::string_view data);
std::optional<AudioHeader> ParseMPEGAudio(std::string_view data);

// The 2-byte AudioSpecificConfig that MP4 carries in place of the ADTS headers.
std::string AudioSpecificConfig(const AudioHeader& adts);

}  // namespace skyvane::hlsdl
