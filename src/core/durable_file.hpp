// Small state files that must survive crashes and damage: whole-file replacement through a
// temporary file and one rename, and moving a damaged file out of the way so that what
// replaces it never overwrites it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/gofmt.hpp"

namespace skyvane {

// Writes `data` to "<path>.tmp" (mode `mode`, synced), renames it over `path` and syncs the
// directory, so that a reader finds the old text or the new one, never a part.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode);

// Renames `path` to "<path>.corrupt-<YYYYMMDD-HHMMSS>" (local time of `now`; "-2", "-3", …
// added when that name is taken) and answers the new name. Each companion "<path><suffix>"
// that exists moves along to "<new name><suffix>", so that a database keeps its journal.
Result<std::string> SetAside(const std::string& path, std::initializer_list<std::string_view> companions = {},
                             SysTime now = std::chrono::system_clock::now());

}  // namespace skyvane
