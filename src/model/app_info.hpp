// What the program tells about itself: the version shown by the API and the window binding.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace skyvane::model {

inline constexpr std::string_view AppVersion = "1.2.10";

struct AppInfo {
  std::string Name;
  std::string Version;
  std::string BaseURL;
  std::string APIToken;
};

inline json::value ToJson(const AppInfo& a) {
  return json::object{{"name", a.Name}, {"version", a.Version}, {"baseUrl", a.BaseURL}, {"apiToken", a.APIToken}};
}

}  // namespace skyvane::model
