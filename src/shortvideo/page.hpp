// Reading data out of platform pages and answers: the JSON a page assigns to a script
// variable, HTML entities and tags, protocol-relative addresses. All pure text functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_path.hpp"

namespace skyvane::shortvideo {

// The object or array literal that follows `marker` and its "=" in `html`
// ("window._ROUTER_DATA = {...}"), cut at its matching bracket (strings respected).
std::optional<std::string> AssignedJSON(std::string_view html, std::string_view marker);
// The JSON text of a <script id="..."> element.
std::optional<std::string> ScriptJSON(std::string_view html, std::string_view id);
// JavaScript literals that are not JSON (bare undefined) turned into null, outside strings.
std::string UndefinedToNull(std::string_view js);

// Parses `AssignedJSON(html, marker)`; the error names `what` and the marker.
Result<JsonDoc> PageJSON(std::string_view html, std::string_view marker, std::string what, bool js_literals = false);

std::string HtmlUnescape(std::string_view s);
// Tags removed, entities decoded, white space trimmed.
std::string PlainText(std::string_view html);
// "//host/x" → "https://host/x"; "http://" addresses are kept as they are.
std::string AbsoluteURL(std::string_view url);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);

// The first non-empty string of a list of addresses: ["a","b"] or [{"url":"a"}].
std::string FirstURL(const JsonView& list, std::string_view key = "url");

}  // namespace skyvane::shortvideo
