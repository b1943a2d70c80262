// Identifiers drawn from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace skyvane {

// 2*n lowercase hex characters from n random bytes.
Result<std::string> RandomHex(std::size_t nbytes);

// 12 hex characters: sessions, watch tasks, conversion and burn-in jobs.
Result<std::string> NewShortID();

}  // namespace skyvane
