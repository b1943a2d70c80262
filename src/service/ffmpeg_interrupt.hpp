// The words for an ffmpeg job (conversion, burn-in) that did not end by itself: the program
// shutting down under it, or ffmpeg killed from outside. Either way the job is over and
// failed; its error says so instead of ffmpeg's bare exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane::service {

// `life` is the service's own context (it ends at shutdown), `err` the run's failure, `job`
// what the job does ("转换", "弹幕烧录"). nullopt for a failure of any other kind.
std::optional<std::string> InterruptedJobError(const Context& life, const Error& err, std::string_view job);

}  // namespace skyvane::service
