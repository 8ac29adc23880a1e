// Parameter values in the JSON and text forms the preview server answers
// and reads: the preset file's JSON form, --set's text form, and the bit
// comparison that decides whether a value differs from another. Pure: no
// scene, no host.
#ifndef VELORIX_TOOLS_SERVE_VALUE_JSON_H
#define VELORIX_TOOLS_SERVE_VALUE_JSON_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/params.h"
#include "cli/values.h"

namespace vxserve {

using Json = nlohmann::ordered_json;

// A double as JSON: a number when finite, otherwise the text form --set
// reads ("nan", "inf", "-inf"), as a preset file writes it.
Json Number(double v);

Json ColourJson(const vxcli::Colour& c);

// A gradient's knots as a preset file's "gradient" list.
Json KnotsJson(const std::vector<vxcli::KnotSpec>& knots);

// The value in a preset file's form; null for a button or other kind.
Json ValueJson(const vxcli::ParamValue& v);

// The value in --set's text form (a gradient in --gradient's); "" for a
// button or other kind.
std::string ValueText(const vxcli::ParamValue& v);

// True for the kinds that hold a value (not buttons, not unknown kinds).
bool Editable(vxcli::ParamType t);

// Same type and the same bits in every number: NaN equals the same NaN,
// 0 differs from -0.
bool SameValue(const vxcli::ParamValue& a, const vxcli::ParamValue& b);

// A parameter's value with every double as its bit pattern, for a copy of
// the scene that another process rebuilds: exact for every value, -0 and
// each NaN included. ReadExactValue takes what ExactValueJson wrote and
// refuses anything else.
Json ExactValueJson(int32_t id, const vxcli::ParamValue& v);
bool ReadExactValue(const Json& json, int32_t* id, vxcli::ParamValue* out);

// A request body that must be one JSON object of at most maxBytes bytes,
// read by the bounded reader (json/bounded_json.h); false with *error,
// prefixed by what ("/api/set: ..."), otherwise.
bool ParseJsonObject(const std::string& body, const char* what, size_t maxBytes, Json* out,
                     std::string* error);

}  // namespace vxserve

#endif
