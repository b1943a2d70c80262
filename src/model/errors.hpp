// Sentinel errors that more than one component recognises by identity.
#pragma once

#include "core/error.hpp"

namespace skyvane::model {

// A share text without any usable link; answered with its own code so clients can hint.
extern const Error ErrNoShareLink;

}  // namespace skyvane::model
