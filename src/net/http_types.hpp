// Small HTTP vocabulary shared by the server side: header lists, status texts, query strings.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skyvane::net {

// Ordered header list with case-insensitive names; repeated names are kept.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every value of `name` by one.
  void Set(std::string_view name, std::string value);
  void Del(std::string_view name);
  // First value, or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// "content-type" → "Content-Type": upper case at the start and after each "-", lower case
// elsewhere. A name with a byte that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// "Mon, 02 Jan 2006 15:04:05 GMT": the date format of HTTP headers.
std::string FormatHTTPTime(std::time_t t);

// The standard reason phrase ("OK", "Not Found"), empty for unknown codes.
std::string_view StatusText(int code);

// Percent-decoding; `plus_as_space` for query components. Nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space);

// Escapes a query component: letters, digits and "-_.~" stay, a space becomes "+", every
// other byte "%XX".
std::string QueryEscape(std::string_view s);

// Percent-encodes the bytes a URL may not carry as they are (blanks, controls, non-ASCII,
// quotes, braces...), which addresses found in the wild do contain; "%" and the URL's own
// delimiters are left alone. Lets strict URL parsing accept what browsers accept.
std::string EscapeLoose(std::string_view s);

// Query parameters in order of appearance; pairs with bad escapes are dropped.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
QueryParams ParseQuery(std::string_view raw);

}  // namespace skyvane::net
