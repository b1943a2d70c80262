// The commented configuration file built into the program: loaded in place of config.yaml
// when none exists, and the starting point users copy to make their own.
#pragma once

#include <string_view>

namespace skyvane::config {

extern const std::string_view configTemplate;

}  // namespace skyvane::config
