#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/limiter.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"

#include <thread>

using namespace skyvane;
using namespace std::chrono_literals;

TEST(Error, IdentityThroughWrapChain) {
  const Error sentinel = Error::Kinded(KindInvalidInput, "分享文案中未提取到有效链接");
  Error wrapped = Error::WrapPrefix("outer: ", Error::WrapPrefix("inner: ", sentinel));
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_EQ(wrapped.Text(), "outer: inner: 分享文案中未提取到有效链接");
  // Same text, different identity.
  Error lookalike = Error::Kinded(KindInvalidInput, sentinel.Text());
  EXPECT_FALSE(Is(lookalike, sentinel));
  auto kinded = wrapped.FindKinded();
  ASSERT_TRUE(kinded.has_value());
  EXPECT_EQ(kinded->Kind(), KindInvalidInput);
  EXPECT_EQ(kinded->Text(), sentinel.Text());
  EXPECT_FALSE(Error::New("plain").FindKinded().has_value());

  // A kinded error over a sentinel: its own message and kind, the sentinel's identity.
  const Error busy = Error::New("busy");
  Error answered = Error::WrapPrefix("outer: ", Error::Kinded(KindInvalidInput, "稍后再试", busy));
  EXPECT_TRUE(Is(answered, busy));
  EXPECT_EQ(answered.FindKinded()->Text(), "稍后再试");
  EXPECT_EQ(answered.Text(), "outer: 稍后再试");
}

TEST(Context, CancelPropagatesToChildrenOnly) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel_parent();
  ASSERT_TRUE(sibling.Err().has_value());
  EXPECT_TRUE(Is(*sibling.Err(), ErrCanceled));
  EXPECT_EQ(sibling.Err()->Text(), "context canceled");
  // A child of an ended context is born ended.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
}

TEST(Context, DeadlineEndsSleepAndCallbacks) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<int> fired{0};
  auto reg = ctx.OnDone([&] { ++fired; });
  EXPECT_FALSE(ctx.Sleep(10s));
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  // Waiters wake before callbacks run; give the timer thread time to run it.
  for (int i = 0; i < 500 && fired.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fired.load(), 1);
  // A child asking for a later deadline keeps the parent's.
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
}

TEST(Context, CancelWakesWaiterOnOtherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  ctx.Wait();
  t.join();
  EXPECT_TRUE(ctx.Done());
}

TEST(Limiter, SlotsAndLoweredLimit) {
  Limiter l(2);
  EXPECT_TRUE(l.TryAcquire());
  EXPECT_TRUE(l.TryAcquire());
  EXPECT_FALSE(l.TryAcquire());
  l.SetLimit(1);
  EXPECT_EQ(l.Inflight(), 2);
  l.Release();
  EXPECT_FALSE(l.TryAcquire());
  l.Release();
  l.Release();  // never below zero
  EXPECT_EQ(l.Inflight(), 0);
  l.SetLimit(0);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(l.TryAcquire());
}

TEST(Ids, LengthAndAlphabet) {
  auto id = NewShortID();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 12u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(RandomHex(8)->size(), 16u);
}

TEST(Strings, ParseInt64LikeGo) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"5", 5}, {"+5", 5}, {"-3", -3}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"1e3", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.in), c.want) << c.in;
}

TEST(Strings, TrimSpaceUnicode) {
  EXPECT_EQ(TrimSpace("\u3000 abc \t\n"), "abc");
  EXPECT_EQ(TrimSpace("  "), "");
  EXPECT_EQ(TrimSpace("中文"), "中文");
  EXPECT_EQ(TrimSpace("\xff x \xff"), "\xff x \xff");
}

TEST(Paths, SanitizeFileName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  主播:标题?  ", "主播_标题_"},
      {"a/b\\c|d\"e*f<g>h", "a_b_c_d_e_f_g_h"},
      {"..hidden name..", "hidden name"},
      {"tab\there", "tab_here"},
      {std::string(70, 'x'), std::string(60, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.want) << c.in;
  // Cut on characters, not bytes.
  std::string cjk;
  for (int i = 0; i < 70; ++i) cjk += "录";
  EXPECT_EQ(RuneCount(SanitizeFileName(cjk)), 60u);
}

TEST(Paths, ResolveUnderRefusesEscapes) {
  struct Case {
    const char* root;
    const char* rel;
    std::optional<std::string> want;
  } cases[] = {
      {"records", "a/b.flv", "records/a/b.flv"},
      {"records", "a\\b.flv", "records/a/b.flv"},
      {"records", "../etc/passwd", std::nullopt},
      {"records", "a/../../records2/x", std::nullopt},
      {"records", "../records/x", "records/x"},
      {"records", "", std::nullopt},
      {"records", "/etc/passwd", std::nullopt},
      {"records", ".", std::nullopt},
      {"/data/rec/", "x/./y", "/data/rec/x/y"},
      {"/data/rec", "..", std::nullopt},
      {".", "x", "x"},
      {".", "../x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ResolveUnder(c.root, c.rel);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.root << " + " << c.rel;
    } else {
      ASSERT_TRUE(got.has_value()) << c.root << " + " << c.rel;
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

TEST(GoFormats, Duration) {
  struct Case {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {850, "850ns"},
      {1500, "1.5µs"},
      {1'503'000, "1.503ms"},
      {1'000'000, "1ms"},
      {10'000'000'000, "10s"},
      {123'500'000'000, "2m3.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {-1'500'000, "-1.5ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.ns)), c.want);
}

TEST(GoFormats, QuoteEscapes) {
  EXPECT_EQ(Quote(" 5"), "\" 5\"");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(Quote("中\x01\xff"), "\"中\\x01\\xff\"");
}

TEST(GoFormats, RFC3339RoundTripAndTrim) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  SysTime t = SysTime(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(120);
  EXPECT_EQ(FormatRFC3339Nano(t), "2023-11-15T06:13:20.12+08:00");
  EXPECT_EQ(FormatRFC3339Nano(SysTime(std::chrono::seconds(1700000000))), "2023-11-15T06:13:20+08:00");
  EXPECT_EQ(ParseRFC3339("2023-11-15T06:13:20.12+08:00"), t);
  EXPECT_EQ(ParseRFC3339("2023-11-14T22:13:20.120Z"), t);
  EXPECT_FALSE(ParseRFC3339("2023-11-14 22:13:20Z").has_value());
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339Nano(t), "2023-11-14T22:13:20.12Z");
  unsetenv("TZ");
  tzset();
}

TEST(Json, EncodeIsHtmlSafeAndOrdered) {
  json::object o;
  o["z"] = "<a href=\"x\">&</a>";
  o["a"] = 1.5;
  o["m"] = json::array{1, nullptr, true};
  o["bad"] = std::string("\xff\xe2\x80\xa8");
  EXPECT_EQ(json::Encode(o),
            R"({"z":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":1.5,"m":[1,null,true],"bad":"\ufffd\u2028"})");
  EXPECT_EQ(json::Encode(json::value(1e21)), "1e+21");
  EXPECT_EQ(json::Encode(json::value(1e-7)), "1e-7");
  EXPECT_EQ(json::Encode(json::value(100.0)), "100");
  EXPECT_EQ(json::Encode(json::object{{"k", json::array{}}}, "  "), "{\n  \"k\": []\n}");
  EXPECT_FALSE(json::Decode("{\"a\":").has_value());
}

TEST(Context, DroppingRegistrationWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false}, finished{false};
  auto reg = std::make_unique<DoneRegistration>(ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread ender([c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  reg.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished.load());
  ender.join();
}

TEST(Context, CallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  DoneRegistration reg;
  reg = ctx.OnDone([&] { reg.Reset(); });  // same thread as End: no wait, no deadlock
  cancel();
  EXPECT_TRUE(ctx.Done());
}
