// The one JSON reader of the tool and the server: preset files, the
// settings kept in PNG and OpenEXR files, and request bodies all come
// through here.
//
// It refuses, with a message that names the problem and the byte offset:
// nesting deeper than kMaxDepth (before any value of that depth is built,
// so no later copy, dump or walk recurses further), a key given twice in
// one object, a number beyond double's range, invalid UTF-8 and NUL bytes.
// Messages quote offsets, never the text itself; the one exception, a
// duplicated key's name, is shown with everything but printable ASCII
// escaped.
#ifndef VELORIX_TOOLS_JSON_BOUNDED_JSON_H
#define VELORIX_TOOLS_JSON_BOUNDED_JSON_H

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vxjson {

// Arrays and objects inside one another, the outermost counting as 1. The
// deepest document the tool writes is 4 levels.
constexpr size_t kMaxDepth = 64;

// Reads text as exactly one JSON value. False with *error (no source
// prefix, no trailing full stop) when it is not one or breaks a rule above;
// *out is then left as it was. Never throws.
bool Read(std::string_view text, nlohmann::ordered_json* out, std::string* error);
bool Read(std::string_view text, nlohmann::json* out, std::string* error);

// name with every byte other than printable ASCII (and the quote and
// backslash) written as \u escapes, at most maxChars characters of it
// followed by "..." when longer: safe to quote in a message.
std::string QuotableName(std::string_view name, size_t maxChars = 64);

}  // namespace vxjson

#endif
