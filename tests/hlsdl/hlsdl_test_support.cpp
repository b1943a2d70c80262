#include "hlsdl/hlsdl_test_support.hpp"

#include "core/json.hpp"
#include "core/process.hpp"

namespace skyvane::hlsdl::testing {

Probe ProbeFile(const std::filesystem::path& file) {
  Probe p;
  SpawnOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "json",
                file.string()};
  auto r = RunCapture(Context::Background(), probe);
  if (!r || !r->status.Success()) return p;
  auto v = json::Decode(r->out);
  if (!v || !v->is_object()) return p;
  for (const auto& s : v->at("streams").as_array()) p.codecs.emplace_back(s.at("codec_name").as_string());
  if (auto* f = v->as_object().if_contains("format"); f != nullptr && f->as_object().contains("duration")) {
    p.duration = std::stod(std::string(f->at("duration").as_string()));
  }
  // Decoding everything is the real test of "plays".
  SpawnOptions decode;
  decode.argv = {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"};
  decode.pipe_stderr = true;
  auto d = RunCapture(Context::Background(), decode);
  p.decodes = d && d->status.Success() && d->err.empty();
  if (d) p.errors = d->err;
  return p;
}

std::vector<std::string> HlsFixture::Files() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(out_.parent_path(), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace skyvane::hlsdl::testing
