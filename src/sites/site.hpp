// Our live-room resolver library: one module per platform (Bilibili, Douyu, Huya, AcFun, YY,
// Missevan FM, Hongdou FM) behind one small interface. A caller creates a Live object for a
// room URL, asks it for room information and stream addresses, and closes it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane::sites {

// Answered by stream operations a platform does not offer.
extern const Error ErrNotImplemented;

struct StreamUrlInfo {
  boost::urls::url Url;
  std::string Format;  // "flv", "hls", ...
  std::string Codec;   // "h264", "h265", ...
  bool IsPlaceHolder = false;
  std::map<std::string, std::string> HeadersForDownloader;
};

struct Info {
  std::string HostName;  // anchor
  std::string RoomName;  // title
  bool Status = false;   // live
  bool Initializing = false;
  std::string LastError;
};

// Small least-recently-used cache a Live object may keep answers in (8 entries by default).
class Cache {
 public:
  explicit Cache(std::size_t capacity = 8);
  std::optional<std::string> Get(const std::string& key);
  void Put(const std::string& key, std::string value);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Live {
 public:
  virtual ~Live() = default;
  virtual Result<Info> GetInfo() = 0;
  // Information already known without a request, when the module keeps any.
  virtual std::optional<Info> CachedInfo() { return std::nullopt; }
  // Either may answer ErrNotImplemented.
  virtual Result<std::vector<StreamUrlInfo>> GetStreamInfos() = 0;
  virtual Result<std::vector<boost::urls::url>> GetStreamUrls() = 0;
  virtual void Close() {}
};

// What one caller brings to the Live object it creates. The cookie belongs to this call
// alone: callers resolving the same site with different accounts never see each other's.
struct LiveOptions {
  std::string cookie;            // Cookie header value for the room's site; blank: none
  std::shared_ptr<Cache> cache;  // null: the object keeps a fresh one
};

using LiveFactory =
    std::function<Result<std::unique_ptr<Live>>(const Context& ctx, const boost::urls::url& room, LiveOptions opts)>;

// Creates the Live object of the site that owns `room`'s host; unknown hosts fail.
Result<std::unique_ptr<Live>> NewLive(const Context& ctx, const boost::urls::url& room, LiveOptions opts = {});

// Site modules register the host names they own (a host matches a name or any subdomain of
// it). Tests register fakes under hosts of their own.
void RegisterSite(std::string host, LiveFactory factory);

// Registers the hosts of every built-in site module (Bilibili, Douyu, Huya, AcFun, YY,
// Missevan FM, Hongdou FM). Call it at start-up; later calls do nothing.
void RegisterBuiltinSites();

}  // namespace skyvane::sites
