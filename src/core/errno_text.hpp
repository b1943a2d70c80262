// The text of an errno value as the rest of our messages read: strerror's, first letter in
// lower case ("no such file or directory"), so it reads well after "open <path>: ".
#pragma once

#include <string>

namespace skyvane {

std::string ErrnoText(int err);

}  // namespace skyvane
