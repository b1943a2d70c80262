#include "hlsdl/ts_demuxer.hpp"

#include <algorithm>
#include <array>

#include "hlsdl/es_audio.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr std::size_t kMaxSection = 1024;         // PSI sections are at most 1024 bytes
constexpr std::size_t kMaxPes = 64u << 20;        // a PES that never ends is dropped here
constexpr std::size_t kMaxAudioCarry = 64u << 10;  // more than any audio frame
constexpr std::int64_t kWrap = std::int64_t{1} << 33;
constexpr std::int64_t kSniffBytes = 1 << 20;  // a segment that starts with this much and no packet is not TS

std::uint8_t U8(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

// CRC-32/MPEG-2 over a whole section (CRC included) is 0 when it is intact.
std::uint32_t Crc32(std::string_view d) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : d) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

std::int64_t ReadTimestamp(std::string_view d, std::size_t at) {
  return (static_cast<std::int64_t>(U8(d, at) & 0x0E) << 29) | (static_cast<std::int64_t>(U8(d, at + 1)) << 22) |
         (static_cast<std::int64_t>(U8(d, at + 2) & 0xFE) << 14) | (static_cast<std::int64_t>(U8(d, at + 3)) << 7) |
         (U8(d, at + 4) >> 1);
}

// PES stream ids whose packets have no optional header (and so no timestamps).
bool HasOptionalHeader(std::uint8_t stream_id) {
  switch (stream_id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return false;
    default:
      return true;
  }
}

// The next sync byte at or after `from` that another one follows a packet later (or that
// starts the last, incomplete packet); d.size() when there is none.
std::size_t Resync(std::string_view d, std::size_t from) {
  for (std::size_t p = from; p < d.size(); ++p) {
    if (U8(d, p) != kSync) continue;
    if (p + kPacketSize >= d.size() || U8(d, p + kPacketSize) == kSync) return p;
  }
  return d.size();
}

}  // namespace

std::size_t TsDemuxer::Consume(std::string_view bytes) {
  std::string joined;
  std::string_view d = bytes;
  if (!partial_.empty()) {
    joined = std::move(partial_);
    joined.append(bytes);
    partial_.clear();
    d = joined;
  }
  std::size_t pos = 0, packets = 0;
  while (pos + kPacketSize <= d.size()) {
    if (U8(d, pos) != kSync) {
      pos = Resync(d, pos + 1);
      continue;
    }
    Packet(reinterpret_cast<const std::uint8_t*>(d.data() + pos));
    ++packets;
    pos += kPacketSize;
  }
  partial_.assign(d.substr(pos));
  return packets;
}

Result<void> TsDemuxer::Feed(std::string_view bytes) {
  const std::size_t size = partial_.size() + bytes.size();
  if (Consume(bytes) == 0 && size >= kPacketSize) {
    partial_.clear();
    return Fail(Error::New("分片内容不是 MPEG-TS 格式"));
  }
  return {};
}

void TsDemuxer::BeginSegment() {
  segment_bytes_ = 0;
  segment_packets_ = 0;
}

Result<void> TsDemuxer::FeedPiece(std::string_view bytes) {
  segment_bytes_ += static_cast<std::int64_t>(bytes.size());
  segment_packets_ += static_cast<std::int64_t>(Consume(bytes));
  if (segment_packets_ == 0 && segment_bytes_ >= kSniffBytes) {
    partial_.clear();
    return Fail(Error::New("分片内容不是 MPEG-TS 格式"));
  }
  return {};
}

Result<void> TsDemuxer::EndSegment() {
  if (segment_packets_ == 0 && segment_bytes_ >= static_cast<std::int64_t>(kPacketSize)) {
    partial_.clear();
    return Fail(Error::New("分片内容不是 MPEG-TS 格式"));
  }
  return {};
}

void TsDemuxer::Flush() {
  for (auto& [pid, pes] : streams_) {
    if (pes.active) FinishPes(pes);
    pes.carry.clear();
  }
  partial_.clear();
}

void TsDemuxer::Discontinuity() {
  Flush();
  for (auto& [pid, pes] : streams_) {
    pes.last_ts = kNoTimestamp;
    pes.anchor = kNoTimestamp;
    pes.anchor_samples = 0;
    pes.anchor_rate = 0;
  }
}

std::vector<std::uint8_t> TsDemuxer::AnnouncedTypes() const {
  std::vector<std::uint8_t> out;
  out.reserve(streams_.size());
  for (const auto& [pid, pes] : streams_) out.push_back(pes.type);
  return out;
}

void TsDemuxer::Packet(const std::uint8_t* p) {
  if (p[1] & 0x80) return;  // the transport flagged it as damaged
  const bool unit_start = p[1] & 0x40;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  if ((p[3] >> 6) != 0) return;  // scrambled: nothing here we could read
  const int afc = (p[3] >> 4) & 0x03;
  std::size_t off = 4;
  if (afc & 0x02) off += 1 + p[4];
  if (!(afc & 0x01) || off >= kPacketSize) return;
  std::string_view payload(reinterpret_cast<const char*>(p) + off, kPacketSize - off);

  if (pid == 0 || std::find(pmt_pids_.begin(), pmt_pids_.end(), pid) != pmt_pids_.end()) {
    SectionData(pid, payload, unit_start);
    return;
  }
  auto it = streams_.find(pid);
  if (it == streams_.end()) return;
  // Continuity counters are not checked: packagers restart them per segment, and a lost
  // packet only damages the frame it belongs to.
  PesData(it->second, payload, unit_start);
}

void TsDemuxer::SectionData(int pid, std::string_view payload, bool unit_start) {
  Section& s = sections_[pid];
  if (unit_start) {
    const std::size_t pointer = U8(payload, 0);
    if (1 + pointer > payload.size()) {
      s = {};
      return;
    }
    if (s.active) {
      s.buf.append(payload.substr(1, pointer));
      ParseSections(pid, s);
    }
    s.buf.assign(payload.substr(1 + pointer));
    s.active = true;
  } else {
    if (!s.active) return;
    s.buf.append(payload);
  }
  ParseSections(pid, s);
}

void TsDemuxer::ParseSections(int pid, Section& s) {
  while (s.active && !s.buf.empty()) {
    if (U8(s.buf, 0) == 0xFF) break;  // stuffing: no further section in this packet
    if (s.buf.size() < 3) return;     // the header continues in the next packet
    const std::size_t total = 3 + (((U8(s.buf, 1) & 0x0F) << 8) | U8(s.buf, 2));
    if (total > kMaxSection) break;
    if (s.buf.size() < total) return;
    std::string section = s.buf.substr(0, total);
    s.buf.erase(0, total);
    OnSection(pid, section);
  }
  // Ended: a new section starts only in a packet that says so.
  s.active = false;
  s.buf.clear();
}

void TsDemuxer::OnSection(int pid, std::string_view sec) {
  // Both tables use the long form: 8 header bytes, the entries, a 4-byte CRC.
  if (sec.size() < 12 || !(U8(sec, 1) & 0x80) || !(U8(sec, 5) & 0x01) || Crc32(sec) != 0) return;
  const std::uint8_t table_id = U8(sec, 0);
  const std::size_t end = sec.size() - 4;
  if (pid == 0 && table_id == 0x00) {
    std::vector<int> pmts;
    for (std::size_t i = 8; i + 4 <= end; i += 4) {
      const int program = (U8(sec, i) << 8) | U8(sec, i + 1);
      const int map_pid = ((U8(sec, i + 2) & 0x1F) << 8) | U8(sec, i + 3);
      if (program != 0) pmts.push_back(map_pid);  // program 0 names the network table
    }
    pmt_pids_ = std::move(pmts);
    return;
  }
  if (table_id != 0x02) return;
  std::size_t i = 12 + (((U8(sec, 10) & 0x0F) << 8) | U8(sec, 11));
  while (i + 5 <= end) {
    const std::uint8_t type = U8(sec, i);
    const int es_pid = ((U8(sec, i + 1) & 0x1F) << 8) | U8(sec, i + 2);
    const std::size_t info_len = ((U8(sec, i + 3) & 0x0F) << 8) | U8(sec, i + 4);
    Pes& pes = streams_[es_pid];
    if (pes.type != type) {
      pes = Pes{};
      pes.type = type;
    }
    i += 5 + info_len;
  }
}

void TsDemuxer::PesData(Pes& pes, std::string_view payload, bool unit_start) {
  if (unit_start) {
    if (pes.active) FinishPes(pes);
    pes.buf.assign(payload);
    pes.active = true;
  } else {
    if (!pes.active) return;
    pes.buf.append(payload);
  }
  if (pes.buf.size() >= 6) {
    // A declared length ends the packet without waiting for the next one to start.
    const std::size_t len = (U8(pes.buf, 4) << 8) | U8(pes.buf, 5);
    if (len != 0 && pes.buf.size() >= 6 + len) {
      pes.buf.resize(6 + len);
      FinishPes(pes);
      return;
    }
  }
  if (pes.buf.size() > kMaxPes) {
    pes.active = false;
    pes.buf.clear();
  }
}

void TsDemuxer::FinishPes(Pes& pes) {
  pes.active = false;
  std::string_view b = pes.buf;
  if (b.size() < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1) {
    pes.buf.clear();
    return;
  }
  std::int64_t pts = kNoTimestamp, dts = kNoTimestamp;
  std::size_t start = 6;
  if (HasOptionalHeader(U8(b, 3))) {
    if (b.size() < 9) {
      pes.buf.clear();
      return;
    }
    const int flags = U8(b, 7) >> 6;
    const std::size_t header_len = U8(b, 8);
    start = 9 + header_len;
    if (start > b.size()) {
      pes.buf.clear();
      return;
    }
    if ((flags & 0x02) && header_len >= 5) pts = Unwrap(pes, ReadTimestamp(b, 9));
    if (flags == 0x03 && header_len >= 10) dts = Unwrap(pes, ReadTimestamp(b, 14));
  }
  if (dts == kNoTimestamp) dts = pts;
  std::string_view payload = b.substr(start);
  if (pes.type == kStreamAAC || pes.type == kStreamMPEG1Audio || pes.type == kStreamMPEG2Audio) {
    SplitAudio(pes, payload, pts);
  } else if (!payload.empty()) {
    on_frame_(Frame{pes.type, payload, pts, dts});
  }
  pes.buf.clear();
}

void TsDemuxer::SplitAudio(Pes& pes, std::string_view payload, std::int64_t pts) {
  const bool aac = pes.type == kStreamAAC;
  const std::size_t min_header = aac ? 9 : 4;
  std::string joined;
  std::string_view d = payload;
  std::size_t pes_from = 0;  // where this PES's own bytes begin in `d`
  if (!pes.carry.empty()) {
    joined = std::move(pes.carry);
    pes.carry.clear();
    pes_from = joined.size();
    joined.append(payload);
    d = joined;
  }
  bool pts_pending = pts != kNoTimestamp;
  std::size_t pos = 0;
  while (pos < d.size()) {
    std::string_view rest = d.substr(pos);
    auto h = aac ? ParseADTS(rest) : ParseMPEGAudio(rest);
    if (!h) {
      if (rest.size() < min_header) {
        pes.carry.assign(rest);  // perhaps a header cut by the PES boundary
        break;
      }
      ++pos;  // not a frame start: look for the next sync word
      continue;
    }
    const std::size_t size = h->frame_size != 0 ? h->frame_size : rest.size();
    if (size > rest.size()) {
      if (rest.size() <= kMaxAudioCarry) pes.carry.assign(rest);
      break;
    }
    // The PES timestamp belongs to the first frame that starts in it; later frames follow
    // at the sample rate.
    if (pts_pending && pos >= pes_from) {
      pes.anchor = pts;
      pes.anchor_samples = 0;
      pes.anchor_rate = h->sample_rate;
      pts_pending = false;
    } else if (pes.anchor != kNoTimestamp && h->sample_rate != pes.anchor_rate) {
      pes.anchor += pes.anchor_samples * 90000 / pes.anchor_rate;
      pes.anchor_samples = 0;
      pes.anchor_rate = h->sample_rate;
    }
    std::int64_t ts = kNoTimestamp;
    if (pes.anchor != kNoTimestamp) ts = pes.anchor + pes.anchor_samples * 90000 / pes.anchor_rate;
    on_frame_(Frame{pes.type, rest.substr(0, size), ts, ts});
    pes.anchor_samples += h->samples;
    pos += size;
  }
}

std::int64_t TsDemuxer::Unwrap(Pes& pes, std::int64_t raw) {
  if (pes.last_ts == kNoTimestamp) {
    pes.last_ts = raw;
    return raw;
  }
  // Pick the 33-bit period that puts the value nearest the previous one.
  std::int64_t period = pes.last_ts >= 0 ? pes.last_ts / kWrap : -((-pes.last_ts + kWrap - 1) / kWrap);
  std::int64_t v = period * kWrap + raw;
  if (v - pes.last_ts > kWrap / 2) v -= kWrap;
  else if (pes.last_ts - v > kWrap / 2) v += kWrap;
  pes.last_ts = v;
  return v;
}

}  // namespace skyvane::hlsdl
