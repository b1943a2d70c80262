#include "hlsdl/es_audio.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr int kAACRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

std::uint8_t At(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

}  // namespace

std::optional<AudioHeader> ParseADTS(std::string_view d) {
  if (d.size() < 7) return std::nullopt;
  // 12-bit sync word, then the layer (always 0 for ADTS).
  if (At(d, 0) != 0xFF || (At(d, 1) & 0xF6) != 0xF0) return std::nullopt;
  const bool has_crc = (At(d, 1) & 0x01) == 0;
  const int profile = At(d, 2) >> 6;
  const int rate_index = (At(d, 2) >> 2) & 0x0F;
  if (rate_index >= 13) return std::nullopt;
  const int channel_config = ((At(d, 2) & 0x01) << 2) | (At(d, 3) >> 6);
  const std::size_t frame_size = ((At(d, 3) & 0x03u) << 11) | (At(d, 4) << 3) | (At(d, 5) >> 5);
  const int raw_blocks = (At(d, 6) & 0x03) + 1;
  AudioHeader h;
  h.header_size = has_crc ? 9 : 7;
  if (frame_size < h.header_size) return std::nullopt;
  h.frame_size = frame_size;
  h.sample_rate = kAACRates[rate_index];
  h.channels = channel_config == 7 ? 8 : channel_config;
  h.samples = 1024 * raw_blocks;
  h.aac_object_type = profile + 1;
  h.aac_rate_index = rate_index;
  h.aac_channel_config = channel_config;
  return h;
}

std::optional<AudioHeader> ParseMPEGAudio(std::string_view d) {
  if (d.size() < 4) return std::nullopt;
  if (At(d, 0) != 0xFF || (At(d, 1) & 0xE0) != 0xE0) return std::nullopt;
  const int version = (At(d, 1) >> 3) & 0x03;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer = (At(d, 1) >> 1) & 0x03;    // 1: III, 2: II, 3: I, 0: reserved
  const int bitrate_index = At(d, 2) >> 4;
  const int rate_index = (At(d, 2) >> 2) & 0x03;
  const int padding = (At(d, 2) >> 1) & 0x01;
  const int mode = At(d, 3) >> 6;
  if (version == 1 || layer == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;

  static constexpr int kBitrates[2][3][15] = {
      // MPEG-1: layer I, II, III (kbit/s)
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      // MPEG-2 and 2.5: layer I, then II and III alike
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[3] = {44100, 48000, 32000};

  const bool mpeg1 = version == 3;
  const int layer_no = 4 - layer;  // 1, 2 or 3
  AudioHeader h;
  h.header_size = 4;
  h.sample_rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  h.channels = mode == 3 ? 1 : 2;
  h.samples = layer_no == 1 ? 384 : (layer_no == 3 && !mpeg1) ? 576 : 1152;
  const int kbps = kBitrates[mpeg1 ? 0 : 1][layer_no - 1][bitrate_index];
  if (kbps > 0) {
    const std::size_t bps = static_cast<std::size_t>(kbps) * 1000;
    if (layer_no == 1) {
      h.frame_size = (12 * bps / h.sample_rate + padding) * 4;
    } else {
      h.frame_size = static_cast<std::size_t>(h.samples) / 8 * bps / h.sample_rate + padding;
    }
  }
  return h;
}

std::string AudioSpecificConfig(const AudioHeader& adts) {
  std::string asc(2, '\0');
  asc[0] = static_cast<char>((adts.aac_object_type << 3) | (adts.aac_rate_index >> 1));
  asc[1] = static_cast<char>(((adts.aac_rate_index & 1) << 7) | (adts.aac_channel_config << 3));
  return asc;
}

}  // namespace skyvane::hlsdl
