// Normalisation and range checks for a RuntimeConfig coming from the settings screen.
#pragma once

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::config {

// Upper limits enforced on saved settings.
inline constexpr std::int64_t kMaxRecordConcurrent = 100;
// 1 TiB: above any floor that makes sense, far from overflowing the byte count.
inline constexpr std::int64_t kMaxRecordMinFreeMB = 1 << 20;
inline constexpr std::int64_t kMaxWatchTasks = 200;
inline constexpr std::int64_t kMinWatchInterval = 10;
inline constexpr std::int64_t kMaxWatchInterval = 300;
inline constexpr std::int64_t kMaxConvertConcurrent = 100;
inline constexpr std::int64_t kMaxLogEntries = 1000000;
inline constexpr std::int64_t kMaxRetentionDays = 3650;

// Trims text fields, fills empty directories with their defaults, clamps what may be
// clamped, and fails on the first value that is out of range (later fields are then left
// untouched).
Result<void> ValidateRuntime(RuntimeConfig& rc);

}  // namespace skyvane::config
