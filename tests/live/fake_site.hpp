// A scripted site module of the resolver library, registered under a test host name. Each
// host keeps one script that tests rewrite; the live objects it creates follow the script
// current at creation and count their closes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sites/site.hpp"

namespace skyvane::testsupport {

struct FakeSiteScript {
  Result<sites::Info> info = sites::Info{};
  std::optional<sites::Info> cached;
  Result<std::vector<sites::StreamUrlInfo>> infos = Fail(sites::ErrNotImplemented);
  Result<std::vector<boost::urls::url>> urls = Fail(sites::ErrNotImplemented);
  std::optional<Error> create_error;
};

struct FakeSiteState {
  FakeSiteScript script;
  int created = 0;
  int closed = 0;
  std::vector<std::string> rooms;    // room URLs live objects were created for
  std::vector<std::string> cookies;  // the caller's cookie at each creation
};

// The state of the fake site serving `host` (registered on first use), reset to `script`.
FakeSiteState& FakeSite(const std::string& host, FakeSiteScript script = {});

sites::StreamUrlInfo Desc(std::string url, std::string format, std::string codec, bool placeholder = false,
                          std::map<std::string, std::string> headers = {});

}  // namespace skyvane::testsupport
