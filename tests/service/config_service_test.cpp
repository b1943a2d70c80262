// The runtime configuration service on its own: environment locks, the overlay file's
// atomic rewrite, the apply order and the applied / restart_required lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/runtime_file.hpp"
#include "service/config_service.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using service::ConfigService;
using service::RuntimeSetters;

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error, so a comparison of two reads
// means something only once the file is known to exist.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A normalised configuration, as the loaded one would be after a save.
config::RuntimeConfig Base() {
  // Expectations below depend on the watch defaults: "watch:30,7" and "watch:10,20" take their
  // unchanged half, interval 30 or 20 tasks, from here.
  config::RuntimeConfig rc = config::Defaults().Runtime();
  rc.Douyin = {"sid=1", "tk-1"};
  return rc;
}

// Every setter records its call, so a test sees which services were told what, in order.
struct Recorder {
  // The lambdas capture this, so a Recorder must outlive each service that was given its setters
  // and must stay at the same address meanwhile. In the fixture it is a member, while the services
  // are locals of the test body and go first.
  std::vector<std::string> calls;
  RuntimeSetters Setters() {
    RuntimeSetters s;
    s.DouyinLiveDefaults = [this](const std::string& c, const std::string& k) { calls.push_back("live:" + c + "," + k); };
    s.ShareCookie = [this](const std::string& c) { calls.push_back("share:" + c); };
    s.RecordMaxConcurrent = [this](std::int64_t n) { calls.push_back("record:" + std::to_string(n)); };
    s.ConvertMaxConcurrent = [this](std::int64_t n) { calls.push_back("convert:" + std::to_string(n)); };
    // Interval and task limit share one setter, so a change to either gives a single entry that
    // carries both current values.
    s.WatchDefaults = [this](std::int64_t i, std::int64_t m) {
      calls.push_back("watch:" + std::to_string(i) + "," + std::to_string(m));
    };
    s.WatchDanmakuDir = [this](const std::string& d) { calls.push_back("danmaku:" + d); };
    s.LogMaxEntries = [this](std::int64_t n) { calls.push_back("log:" + std::to_string(n)); };
    // Address, id and key travel together, so changing one of them resends all three. The number
    // of download parts has its own setter and never shows up here.
    s.VodCatalogue = [this](const config::VodConfig& v) {
      calls.push_back("vod:" + v.BaseURL + "," + v.APIID + "," + v.APIKey);
    };
    s.VodConcurrency = [this](std::int64_t n) { calls.push_back("vod-concurrency:" + std::to_string(n)); };
    return s;
  }
};

class ConfigServiceTest : public ::testing::Test {
 protected:
  // The default base is built anew on each call, so no test inherits another's edits. Services
  // made within one test all write to the same rec_, which is why loops clear its calls first.
  std::unique_ptr<ConfigService> Make(std::vector<std::string> locked = {}, config::RuntimeConfig base = Base()) {
    return std::make_unique<ConfigService>(Overlay().string(), std::move(base), std::move(locked), rec_.Setters());
  }
  // The fixture does not create the conf directory, so the first successful save has to create it
  // along with the file.
  fs::path Overlay() const { return dir_.Path() / "conf" / "config.local.yaml"; }

  testsupport::TempDir dir_;
  Recorder rec_;
};

using Keys = std::vector<std::string>;

TEST_F(ConfigServiceTest, MixedUpdateListsAndApplyOrder) {
  auto svc = Make();
  config::RuntimeConfig next = Base();
  // Every live key and every restart key changes at once, fields in reverse order.
  next.Storage.RetentionDays = 7;
  next.Log.MaxEntries = 100;
  next.Log.Dir = "logs2";
  next.Convert.MaxConcurrent = 1;
  next.Plugin.FFMpegDir = "ff";
  next.Watch.DanmakuDir = "dm";
  next.Watch.MaxTasks = 50;
  next.Watch.Interval = 60;
  next.Watch.Dir = "w2";
  next.Record.MaxConcurrent = 2;
  next.Record.Dir = "rec2";
  next.Douyin.TikHubKey = "tk-2";
  next.Douyin.Cookie = " sid=2 ";  // trimmed by validation before it is applied
  next.Proxy = "http://127.0.0.1:3128";
  auto r = svc->Update(next);
  ASSERT_TRUE(r) << r.error().Text();
  // Keys come out in a fixed order, not in the order of assignment above. The retention days count
  // as applied although no setter call stands for them.
  EXPECT_EQ(r->Applied, (Keys{"douyin.cookie", "douyin.tikhub_key", "record.max_concurrent", "convert.max_concurrent",
                              "watch.interval", "watch.max_tasks", "watch.danmaku_dir", "log.max_entries",
                              "storage.retention_days"}));
  // These five keys are saved like the others, but no setter is called for them: a new value waits
  // for the next start.
  EXPECT_EQ(r->RestartRequired, (Keys{"proxy", "record.dir", "watch.dir", "plugin.ffmpeg_dir", "log.dir"}));
  // Nine applied keys give seven calls. Cookie and key share one "live" call, the cookie also goes
  // to "share", interval and task limit become one "watch" call, and the retention days cause
  // none.
  EXPECT_EQ(rec_.calls, (Keys{"live:sid=2,tk-2", "share:sid=2", "record:2", "convert:1", "watch:60,50", "danmaku:dm",
                              "log:100"}));
  EXPECT_EQ(svc->Get().Config.Douyin.Cookie, "sid=2");
}

TEST_F(ConfigServiceTest, PartialChangesReportOnlyTheirKeys) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one edits a fresh Base() passed by reference.
    void (*change)(config::RuntimeConfig&);
    Keys applied, restart, calls;
  };
  const Case cases[] = {
      {"unchanged form", [](config::RuntimeConfig&) {}, {}, {}, {}},
      // The TikHub key is passed along unchanged with the new cookie.
      {"cookie alone", [](config::RuntimeConfig& c) { c.Douyin.Cookie = "sid=9"; }, {"douyin.cookie"}, {},
       {"live:sid=9,tk-1", "share:sid=9"}},
      {"max tasks alone", [](config::RuntimeConfig& c) { c.Watch.MaxTasks = 7; }, {"watch.max_tasks"}, {},
       {"watch:30,7"}},
      // Clamped by validation: 5 becomes 10, which differs from 30.
      {"interval clamped", [](config::RuntimeConfig& c) { c.Watch.Interval = 5; }, {"watch.interval"}, {},
       {"watch:10,20"}},
      {"directories only", [](config::RuntimeConfig& c) { c.Record.Dir = "elsewhere"; c.Log.Dir = "l"; }, {},
       {"record.dir", "log.dir"}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The fixture lives for the whole test, not for one case, so entries of the previous case
    // would otherwise still be in the list.
    rec_.calls.clear();
    auto svc = Make();
    config::RuntimeConfig next = Base();
    tc.change(next);
    auto r = svc->Update(next);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Applied, tc.applied);
    EXPECT_EQ(r->RestartRequired, tc.restart);
    EXPECT_EQ(rec_.calls, tc.calls);
    // Every accepted update rewrites the file, even one that changes nothing.
    auto back = config::LoadRuntime(Overlay().string(), {});
    ASSERT_TRUE(back) << back.error().Text();
    // The file must load back to exactly what the service now holds. Comparing with Get() directly
    // works only while the catalogue key is empty, because Get() masks a key that is set and the
    // file holds the real one.
    EXPECT_EQ(*back, svc->Get().Config);
    // Without this, the next case could load the file left by this one and pass even if its own
    // update had written nothing.
    fs::remove(Overlay());
  }
}

TEST_F(ConfigServiceTest, MissingSettersStillReportTheSameLists) {
  // With no callables set, the service has to check each setter before using it. The lists must
  // come from comparing configurations, not from which setters ran.
  auto svc = std::make_unique<ConfigService>(Overlay().string(), Base(), Keys{}, RuntimeSetters{});
  config::RuntimeConfig next = Base();
  next.Watch.DanmakuDir = "dm";
  next.Douyin.TikHubKey = "tk-2";
  auto r = svc->Update(next);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Applied, (Keys{"douyin.tikhub_key", "watch.danmaku_dir"}));
}

TEST_F(ConfigServiceTest, EnvironmentLockedKeyIsRefused) {
  config::RuntimeConfig base = Base();
  base.Watch.Interval = 5;  // as WATCH_INTERVAL=5 loads it: no clamp at start-up
  // The base is passed in explicitly so that the running interval really is 5; with the default
  // base it would be 30 and the clamp would not matter.
  auto svc = Make({"record.max_concurrent", "watch.interval"}, base);

  // Resubmitting the form unchanged is refused: validation raises 5 to 10 first.
  auto r = svc->Update(base);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  // The message gives both the key and the variable that sets it, so the user learns where the
  // value has to be changed.
  EXPECT_EQ(r.error().Text(), "watch.interval 已被环境变量 WATCH_INTERVAL 覆盖，请在运行环境中修改该变量并重启应用");

  config::RuntimeConfig next = base;
  next.Record.MaxConcurrent = 9;
  r = svc->Update(next);
  ASSERT_FALSE(r);
  // Both locked keys differ now; the first in table order is named.
  EXPECT_EQ(r.error().Text(),
            "record.max_concurrent 已被环境变量 RECORD_MAX_CONCURRENT 覆盖，请在运行环境中修改该变量并重启应用");
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_FALSE(fs::exists(Overlay()));
  // The running interval is still the unclamped 5. The raised value existed only in the refused
  // candidate, so a refusal must leave memory, file and services as they were.
  EXPECT_EQ(svc->Get().Config, base);
  EXPECT_EQ(svc->Get().EnvLocked, (Keys{"record.max_concurrent", "watch.interval"}));

  // A free key still changes while the locked ones keep their values.
  auto locked_ok = Make({"record.max_concurrent"});
  next = Base();
  // The record limit is sent back with its running value, so its lock does not object: a lock
  // refuses a difference, not the presence of the key.
  next.Log.MaxEntries = 10;
  ASSERT_TRUE(locked_ok->Update(next));
}

TEST_F(ConfigServiceTest, ValidationErrorsAreInvalidInput) {
  auto svc = Make();
  config::RuntimeConfig next = Base();
  // One above the allowed 100. Unlike a watch interval that is too short, which is raised
  // silently, this value is refused.
  next.Record.MaxConcurrent = 101;
  auto r = svc->Update(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  EXPECT_EQ(r.error().Text(), "录制并发上限不能超过 100");
  next = Base();
  next.Proxy = "socks5://127.0.0.1:1080";
  r = svc->Update(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "代理地址必须以 http:// 或 https:// 开头");
  // Checked after both refusals: validation comes before saving, so neither attempt may create the
  // file.
  EXPECT_FALSE(fs::exists(Overlay()));
}

// The catalogue key is shown masked; sent back masked it keeps the stored key, unless the
// address moved elsewhere.
TEST_F(ConfigServiceTest, VodKeyMaskedAndKeptOnlyForTheSameAddress) {
  config::RuntimeConfig base = Base();
  base.Vod = {.BaseURL = "https://vod.example/api.php", .APIID = "7", .APIKey = "secret-key", .Concurrency = 8};
  struct Case {
    const char* name;
    config::VodConfig sent;  // as the form sends it back
    std::string error;       // empty: accepted
    // The configuration expected in the file, with the real key. For refused cases it is the
    // starting value, since the checks after the branch use it as well.
    config::VodConfig stored;
    Keys applied, calls;
  };
  // The mask has six characters whatever the key's length: "secret-key" has ten and "other-key"
  // nine, yet both are shown the same way.
  const std::string mask = "******";
  const Case cases[] = {
      {"unchanged form", {"https://vod.example/api.php", "7", mask, 8}, "", base.Vod, {}, {}},
      {"concurrency only", {"https://vod.example/api.php", "7", mask, 3}, "",
       {"https://vod.example/api.php", "7", "secret-key", 3}, {"vod.concurrency"}, {"vod-concurrency:3"}},
      {"id changes, key kept", {" https://vod.example/api.php ", "8", mask, 8}, "",
       {"https://vod.example/api.php", "8", "secret-key", 8}, {"vod.api_id"}, {"vod:https://vod.example/api.php,8,secret-key"}},
      {"new key", {"https://vod.example/api.php", "7", " other-key ", 8}, "",
       {"https://vod.example/api.php", "7", "other-key", 8}, {"vod.apikey"}, {"vod:https://vod.example/api.php,7,other-key"}},
      {"moved with the key typed again", {"https://mirror.example/api.php", "7", "secret-key", 8}, "",
       {"https://mirror.example/api.php", "7", "secret-key", 8}, {"vod.base_url"},
       {"vod:https://mirror.example/api.php,7,secret-key"}},
      {"moved with the key still masked", {"https://mirror.example/api.php", "7", mask, 8},
       "资源站地址已更改，请重新填写资源站密钥", base.Vod, {}, {}},
      {"address cleared", {"", "7", mask, 8}, "", {"", "7", "secret-key", 8}, {"vod.base_url"}, {"vod:,7,secret-key"}},
      {"everything cleared", {"", "", "", 8}, "", {"", "", "", 8}, {"vod.base_url", "vod.api_id", "vod.apikey"},
       {"vod:,,"}},
      {"concurrency out of range", {"https://vod.example/api.php", "7", mask, 33}, "影视下载并发分片数必须在 1 到 32 之间",
       base.Vod, {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    rec_.calls.clear();
    // Starting each case without a file lets a refused case prove that nothing was written, and an
    // accepted one that its own update did the writing.
    fs::remove(Overlay());
    auto svc = Make({}, base);
    EXPECT_EQ(svc->Get().Config.Vod.APIKey, mask);
    config::RuntimeConfig next = base;
    next.Vod = tc.sent;
    // Trimming comes before the address comparison. In the id case the address arrives with spaces
    // around it, still equals the stored one once trimmed, and so the mask resolves to
    // "secret-key" and only vod.api_id is listed.
    auto r = svc->Update(next);
    if (!tc.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Kind(), KindInvalidInput);
      EXPECT_EQ(r.error().Text(), tc.error);
      EXPECT_FALSE(fs::exists(Overlay()));
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Applied, tc.applied);
      EXPECT_TRUE(r->RestartRequired.empty());
      // The file keeps the key itself, never the mask.
      auto back = config::LoadRuntime(Overlay().string(), {});
      ASSERT_TRUE(back) << back.error().Text();
      // Clearing the address does not count as moving it: the masked key is still resolved and
      // stored. An empty key field, by contrast, really erases the key.
      EXPECT_EQ(back->Vod, tc.stored);
    }
    EXPECT_EQ(rec_.calls, tc.calls);
    // An empty key is shown as empty and not as the mask, so the form can tell "no key" from "a
    // hidden key".
    EXPECT_EQ(svc->Get().Config.Vod.APIKey, tc.stored.APIKey.empty() ? "" : mask);
    EXPECT_EQ(svc->Get().Config.Vod.BaseURL, tc.stored.BaseURL);
  }
}

TEST_F(ConfigServiceTest, EnvironmentLockedVodKeyTakesOnlyItsMask) {
  config::RuntimeConfig base = Base();
  base.Vod = {.BaseURL = "https://vod.example/api.php", .APIID = "7", .APIKey = "env-key", .Concurrency = 8};
  auto svc = Make({"vod.apikey", "vod.concurrency"}, base);
  config::RuntimeConfig next = svc->Get().Config;  // what the form was shown
  next.Vod.APIID = "9";
  // The mask is turned back into "env-key" before the lock is checked, so the locked key counts as
  // unchanged and the new id goes through.
  ASSERT_TRUE(svc->Update(next));
  next.Vod.APIKey = "typed-key";
  auto r = svc->Update(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vod.apikey 已被环境变量 VOD_APIKEY 覆盖，请在运行环境中修改该变量并重启应用");
  // Fetching the form again replaces "typed-key" with the mask. Otherwise the key's lock would be
  // reported and the one on concurrency would never be reached.
  next = svc->Get().Config;
  next.Vod.Concurrency = 4;
  r = svc->Update(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vod.concurrency 已被环境变量 VOD_CONCURRENCY 覆盖，请在运行环境中修改该变量并重启应用");
  // Only the first of the three updates reached a setter, and it passed on the real key although
  // the form held just the mask.
  EXPECT_EQ(rec_.calls, (Keys{"vod:https://vod.example/api.php,9,env-key"}));
}

TEST_F(ConfigServiceTest, OverlayIsReplacedAtomicallyWithMode0600) {
  auto svc = Make();
  config::RuntimeConfig first = Base();
  first.Log.MaxEntries = 10;
  ASSERT_TRUE(svc->Update(first));
  struct stat st {};
  ASSERT_EQ(::stat(Overlay().c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also carries, leaving the permissions
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::status(Overlay().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string old_text = Slurp(Overlay());

  // A reader holding the old file keeps seeing it whole: the new one is renamed into place,
  // never written over the old inode.
  const fs::path reader = dir_.Path() / "reader";
  // The link shares the inode of the first file. Writing in place would change what it shows,
  // while a rename only points the overlay's name at another inode and leaves this one with its
  // old text.
  fs::create_hard_link(Overlay(), reader);
  ::chmod(Overlay().c_str(), 0644);  // the rewrite does not inherit a looser mode
  config::RuntimeConfig second = first;
  second.Log.MaxEntries = 20;
  ASSERT_TRUE(svc->Update(second));
  EXPECT_EQ(Slurp(reader), old_text);
  ASSERT_EQ(::stat(Overlay().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The rename uses up the temporary file, so one still lying here would mean that the last step
  // was skipped.
  EXPECT_FALSE(fs::exists(Overlay().string() + ".tmp"));
  auto back = config::LoadRuntime(Overlay().string(), {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Log.MaxEntries, 20);
}

TEST_F(ConfigServiceTest, SaveFailureKeepsEverything) {
  auto svc = Make();
  // The temporary file's name is taken by a directory: the write fails.
  fs::create_directories(Overlay().string() + ".tmp");
  // Creating the blocking directory created conf too, so the save fails on the temporary file
  // itself and not on a missing parent.
  config::RuntimeConfig next = Base();
  next.Record.MaxConcurrent = 1;
  auto r = svc->Update(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  // Only the fixed prefix is compared, since the rest describes the underlying failure.
  EXPECT_TRUE(r.error().Text().starts_with("保存运行配置失败: 写入运行时配置失败: ")) << r.error().Text();
  // Saving comes before the new values are adopted and before any setter runs. In the other order
  // the services would work with settings that a restart would lose.
  EXPECT_EQ(svc->Get().Config, Base());
  EXPECT_TRUE(rec_.calls.empty());
}

}  // namespace
