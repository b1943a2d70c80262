/*
 * Turns a produced file into values the tests can compare, by running ffprobe and ffmpeg on it,
 * and lists what a download left on disk. ProbeFile reads codecs and length from JSON and then has
 * the whole file decoded, while PacketTimes sorts packet times from CSV into one record per
 * stream. When a tool cannot be run or fails, empty or default values come back instead of an
 * error, so it is the caller's checks that fail.
 */
#include "hlsdl/hlsdl_test_support.hpp"

#include <sstream>

#include "core/json.hpp"
#include "core/process.hpp"

namespace skyvane::hlsdl::testing {

Probe ProbeFile(const std::filesystem::path& file) {
  Probe p;
  SpawnOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_tag_string:format=duration", "-of", "json",
                file.string()};
  auto r = RunCapture(Context::Background(), probe);
  if (!r || !r->status.Success()) return p;
  auto v = json::Decode(r->out);
  if (!v || !v->is_object()) return p;
  for (const auto& s : v->at("streams").as_array()) {
    p.codecs.emplace_back(s.at("codec_name").as_string());
    if (auto* tag = s.as_object().if_contains("codec_tag_string"); tag != nullptr && tag->is_string()) {
      p.tags.emplace_back(tag->as_string());
    }
  }
  if (auto* f = v->as_object().if_contains("format"); f != nullptr && f->as_object().contains("duration")) {
    // ffprobe writes the duration as a JSON string, such as "6.000000", not as a number.
    p.duration = std::stod(std::string(f->at("duration").as_string()));
  }
  // Decoding everything is the real test of "plays".
  SpawnOptions decode;
  decode.argv = {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"};
  decode.pipe_stderr = true;
  auto d = RunCapture(Context::Background(), decode);
  // ffmpeg can meet damaged packets and still exit with success, so its error output must be empty
  // too.
  p.decodes = d && d->status.Success() && d->err.empty();
  if (d) p.errors = d->err;
  return p;
}

std::vector<StreamPackets> PacketTimes(const std::filesystem::path& file) {
  SpawnOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts_time,duration_time",
                "-of", "csv=p=0", file.string()};
  std::vector<StreamPackets> streams;
  auto r = RunCapture(Context::Background(), probe);
  if (!r || !r->status.Success()) return streams;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    // "index,dts,duration" (the order ffprobe keeps for these fields)
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    // A packet without a decoding time cannot be placed on the timeline and is left out.
    if (f.size() < 3 || f[0].empty() || f[1].empty() || f[1] == "N/A") continue;
    std::size_t index = std::stoul(f[0]);
    // Packets of different streams come interleaved, so the list grows to the highest index seen.
    if (streams.size() <= index) streams.resize(index + 1);
    double dts = std::stod(f[1]);
    double duration = f[2].empty() || f[2] == "N/A" ? 0 : std::stod(f[2]);
    streams[index].dts.push_back(dts);
    // Overwritten by each packet, so the last one in the file decides.
    streams[index].end = dts + duration;
  }
  return streams;
}

std::vector<std::string> HlsFixture::Files() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a directory that does not exist yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(out_.parent_path(), ec)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is not specified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace skyvane::hlsdl::testing
