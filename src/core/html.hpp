// HTML character references in text taken from outside pages and catalogues.
#pragma once

#include <string>
#include <string_view>

namespace skyvane {

// Decodes character references the way browsers read text: numeric ones ("&#38;", "&#x26;",
// with or without the ";"), and the named ones of HTML 4 plus "&apos;" (the legacy Latin-1
// names also without ";"). Anything else is left as it is.
std::string UnescapeHTML(std::string_view s);

}  // namespace skyvane
