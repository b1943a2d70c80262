// Sets the process time zone (TZ) for a scope and puts the previous value back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace skyvane::testsupport {

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace skyvane::testsupport
