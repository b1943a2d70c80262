// The error of a request the caller got wrong; the HTTP layer answers it 400/4000 with the
// message alone.
#pragma once

#include <string>

#include "core/error.hpp"

namespace skyvane::service {

inline Error InvalidInput(std::string message) { return Error::Kinded(KindInvalidInput, std::move(message)); }

}  // namespace skyvane::service
