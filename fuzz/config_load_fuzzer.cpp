// The configuration loader on arbitrary YAML. The input is a main file, optionally
// followed by a NUL byte and an overlay (config.local.yaml). Besides memory errors and
// hangs it checks the loader's promises:
// - decoding is all or nothing: a document that fails leaves the record as it was;
// - the layered load from files fails exactly when the main file does not decode, takes
//   the overlay's runtime keys when the overlay decodes and ignores it whole when not, and
//   a main text given as the built-in template never fails the load;
// - a runtime record that decoded survives the settings screen's paths: written to YAML
//   and read back, and (valid UTF-8) sent as JSON and read back, it is the same record;
// - validation leaves every limit in range and a validated record validates unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/load.hpp"
#include "config/runtime_json.hpp"
#include "config/validate.hpp"
#include "config/yaml_codec.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support.hpp"

using namespace skyvane;
using namespace skyvane::config;

namespace {

std::string g_dir;  // private directory for the files of the layered load

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

void WriteText(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  FUZZ_CHECK(f.good(), "cannot write the test file");
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp == kRuneError && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

bool AllValidUTF8(const RuntimeConfig& rc) {
  for (const std::string* s : {&rc.Proxy, &rc.Douyin.Cookie, &rc.Douyin.TikHubKey, &rc.Record.Dir, &rc.Watch.Dir,
                               &rc.Watch.DanmakuDir, &rc.Plugin.FFMpegDir, &rc.Log.Dir, &rc.Vod.BaseURL,
                               &rc.Vod.APIID, &rc.Vod.APIKey}) {
    if (!ValidUTF8(*s)) return false;
  }
  return true;
}

void CheckRuntimeRoundTrips(const RuntimeConfig& rc) {
  auto yaml = EncodeYAML(rc);
  FUZZ_CHECK(yaml.has_value(), "a decoded runtime record does not encode");
  RuntimeConfig back;
  auto r = DecodeYAML(*yaml, back);
  FUZZ_CHECK(r.has_value(), "the written overlay does not decode");
  FUZZ_CHECK(back == rc, "the written overlay reads back different");

  if (AllValidUTF8(rc)) {
    auto doc = json::Decode(json::Encode(ToJson(rc)));
    FUZZ_CHECK(doc.has_value(), "the settings JSON does not parse");
    auto fromJson = RuntimeFromJson(*doc);
    FUZZ_CHECK(fromJson.has_value() && *fromJson == rc, "the settings JSON reads back different");
  }
}

bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

void CheckValidation(RuntimeConfig rc) {
  if (!ValidateRuntime(rc)) return;
  FUZZ_CHECK(InRange(rc.Record.MaxConcurrent, 0, kMaxRecordConcurrent), "record.max_concurrent out of range");
  FUZZ_CHECK(InRange(rc.Watch.Interval, kMinWatchInterval, kMaxWatchInterval), "watch.interval out of range");
  FUZZ_CHECK(InRange(rc.Watch.MaxTasks, 1, kMaxWatchTasks), "watch.max_tasks out of range");
  FUZZ_CHECK(InRange(rc.Convert.MaxConcurrent, 0, kMaxConvertConcurrent), "convert.max_concurrent out of range");
  FUZZ_CHECK(InRange(rc.Log.MaxEntries, 0, kMaxLogEntries), "log.max_entries out of range");
  FUZZ_CHECK(InRange(rc.Storage.RetentionDays, 0, kMaxRetentionDays), "storage.retention_days out of range");
  FUZZ_CHECK(InRange(rc.Vod.Concurrency, kMinVodConcurrency, kMaxVodConcurrency), "vod.concurrency out of range");
  for (const std::string* dir : {&rc.Record.Dir, &rc.Watch.Dir, &rc.Watch.DanmakuDir, &rc.Plugin.FFMpegDir, &rc.Log.Dir}) {
    FUZZ_CHECK(!dir->empty() && TrimSpace(*dir) == *dir, "a directory is empty or untrimmed");
  }
  RuntimeConfig again = rc;
  FUZZ_CHECK(ValidateRuntime(again).has_value() && again == rc, "validation is not idempotent");
}

// The VOD settings as the load leaves them: built-in values for empty ones, the default
// concurrency for one out of range.
void AsLoaded(VodConfig& vod) {
  RestoreBuiltinVod(vod);
  if (!InRange(vod.Concurrency, kMinVodConcurrency, kMaxVodConcurrency)) vod.Concurrency = kDefaultVodConcurrency;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::SetSink([](std::string_view) {});
  // No variables, so that the environment layer adds nothing (the sanitizers have read
  // theirs already).
  clearenv();
  // In memory when possible: the files are rewritten for every input, and a disk file
  // system flushes a file truncated and written again when it is closed.
  std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  tmpl += "/skyvane-fuzz-config-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = tmpl;
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view main = input.substr(0, nul);
  const bool hasOverlay = nul != std::string_view::npos;
  const std::string_view overlay = hasOverlay ? input.substr(nul + 1) : std::string_view{};

  // The main file over the defaults.
  const Config defaults = Defaults();
  Config fromMain = defaults;
  const bool mainOK = DecodeYAML(main, fromMain).has_value();
  if (!mainOK) FUZZ_CHECK(fromMain == defaults, "a failed decode changed the record");

  // The overlay over the main file's runtime keys.
  RuntimeConfig runtime = fromMain.Runtime();
  bool overlayOK = false;
  if (hasOverlay) {
    const RuntimeConfig before = runtime;
    overlayOK = DecodeYAML(overlay, runtime).has_value();
    if (!overlayOK) FUZZ_CHECK(runtime == before, "a failed overlay decode changed the record");
  }
  if (mainOK || overlayOK) {
    CheckRuntimeRoundTrips(runtime);
    CheckValidation(runtime);
  }

  // The same through the files, as the program starts.
  const std::string mainPath = g_dir + "/config.yaml", overlayPath = g_dir + "/config.local.yaml";
  WriteText(mainPath, main);
  if (hasOverlay) {
    WriteText(overlayPath, overlay);
  } else {
    unlink(overlayPath.c_str());
  }
  auto loaded = load(mainPath, overlayPath, "");
  FUZZ_CHECK(loaded.has_value() == mainOK, "the load's outcome differs from the main file's decode");
  if (loaded) {
    Config want = fromMain;
    if (overlayOK) want.MergeRuntime(runtime);
    AsLoaded(want.Vod);
    want.RuntimePath = overlayPath;
    FUZZ_CHECK(*loaded == want, "the layers did not combine as documented");
  }

  // The text as the built-in template, standing in for a missing main file.
  auto fromTemplate = load(g_dir + "/missing.yaml", "", main);
  FUZZ_CHECK(fromTemplate.has_value(), "a bad template failed the load");
  Config want = mainOK ? fromMain : defaults;
  AsLoaded(want.Vod);
  FUZZ_CHECK(*fromTemplate == want, "the template was not applied as documented");
  return 0;
}
