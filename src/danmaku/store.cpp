#include "danmaku/store.hpp"

#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/beneath.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "danmaku/store_errors.hpp"

namespace skyvane::danmaku {

namespace {

bool Digits(std::string_view s, int& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYYMMDD-HHMMSS" in local time; 0 when it is anything else.
std::int64_t ParseStartTime(std::string_view s) {
  if (s.size() != 15 || s[8] != '-') return 0;
  int y, mo, d, h, mi, se;
  if (!Digits(s.substr(0, 4), y) || !Digits(s.substr(4, 2), mo) || !Digits(s.substr(6, 2), d) ||
      !Digits(s.substr(9, 2), h) || !Digits(s.substr(11, 2), mi) || !Digits(s.substr(13, 2), se)) {
    return 0;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(mo, y) || h > 23 || mi > 59 || se > 59) return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace

FileNameInfo ParseFileName(std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  auto first = name.find("][");
  if (first == std::string_view::npos) return {};
  auto last = name.rfind("][");
  FileNameInfo info;
  std::string_view anchor = name.substr(last + 2);
  if (anchor.ends_with(']')) anchor.remove_suffix(1);
  info.Anchor = std::string(anchor);
  std::string_view start = name.substr(0, first);
  if (start.starts_with('[')) start.remove_prefix(1);
  info.StartedAt = ParseStartTime(start);
  return info;
}

std::string FormatStartTime(SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

json::value ToJson(const Session& s) {
  return json::object{{"file", s.File},       {"name", s.Name},   {"source", s.Source},
                      {"anchor", s.Anchor},   {"room_id", s.RoomID}, {"title", s.Title},
                      {"size", s.Size},       {"mod_time", FormatRFC3339Nano(s.ModTime)},
                      {"started_at", s.StartedAt}};
}

Result<Store> Store::NewStore(std::string_view dir) {
  std::string d = Trimmed(dir);
  if (d.empty()) d = "danmaku";
  std::error_code ec;
  auto abs = std::filesystem::absolute(d, ec);
  if (ec) return Fail(Error::New("解析弹幕存储目录失败: " + ec.message()));
  std::string root = CleanPath(abs.string());
  if (auto r = MkdirAll(root); !r) return Fail(Error::WrapPrefix("创建弹幕存储目录失败: ", r.error()));
  return Store(std::move(root));
}

Result<CreatedArchive> Store::Create(std::string_view source, std::string_view anchor) const {
  std::string src = SanitizeFileName(ToLowerASCII(source));
  if (src.empty()) src = "live";
  std::string who = SanitizeFileName(anchor);
  if (who.empty()) who = "unknown";
  std::string name = fmt::format("[{}][{}].jsonl", FormatStartTime(std::chrono::system_clock::now()), who);
  std::string dir = root_ + "/" + src + "/" + who;
  if (auto r = MkdirAll(dir); !r) return Fail(r.error());
  auto file = open_->Acquire(dir + "/" + name);
  if (!file) return Fail(file.error());
  return CreatedArchive{std::make_unique<Writer>(std::move(*file)), src + "/" + who + "/" + name};
}

Result<BeneathFile> Store::Resolve(std::string_view rel) const {
  std::string_view r = TrimSpace(rel);
  if (r.empty()) return Fail(ErrIllegalPath);
  // Only regular files, opened without blocking: a FIFO or device under the root must not
  // hold or feed the reader, and no link may lead out of the root.
  auto f = OpenBeneath(root_, r, O_RDONLY | O_NONBLOCK);
  if (!f) return Fail(f.error().refused ? ErrIllegalPath : ErrArchiveNotFound);
  if (!S_ISREG(f->st.st_mode)) return Fail(ErrArchiveNotFound);
  return std::move(*f);
}

}  // namespace skyvane::danmaku
