/*
 * Turns typed parameter values into JSON or text and back, in two families. The readable one
 * (ValueJson, ValueText) switches on the value's type and passes doubles through formatters; the
 * exact one (ExactValueJson, ReadExactValue) carries each double as a 64-bit integer, so nothing
 * is rounded on the way. Both build colours from doubles and gradients from colours, through small
 * helpers. The readers check shape and type before they extract, and fill a local first, so a
 * caller's value or object changes only on success. Nothing here keeps state between calls.
 */
#include "serve/value_json.h"

#include "json/bounded_json.h"

#include <cmath>
#include <cstring>

#include "cli/gradient_spec.h"

namespace vxserve {

using vxcli::ParamType;
using vxcli::ParamValue;

namespace {

// Compares the stored bytes because == answers false for a NaN against itself and true for 0
// against -0.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameColour(const vxcli::Colour& a, const vxcli::Colour& b) {
  return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b);
}

}  // namespace

Json Number(double v) {
  if (std::isfinite(v)) return v;
  // The JSON library would write a non-finite number as null, which no longer tells NaN from an
  // infinity.
  return vxcli::FormatDouble(v);
}

Json ColourJson(const vxcli::Colour& c) {
  return Json::array({Number(c.r), Number(c.g), Number(c.b)});
}

Json KnotsJson(const std::vector<vxcli::KnotSpec>& knots) {
  // Made an array at once, so that a gradient without knots gives [] and not null.
  Json out = Json::array();
  for (const vxcli::KnotSpec& k : knots) {
    out.push_back({{"pos", Number(k.position)},
                   {"color", ColourJson(k.colour)},
                   {"bias", Number(k.bias)},
                   {"brightness", Number(k.brightness)},
                   {"interpolation", k.interpolation}});
  }
  return out;
}

Json ValueJson(const ParamValue& v) {
  switch (v.type) {
    case ParamType::kFloat:
      return Number(v.f);
    case ParamType::kInt32:
      return v.i;
    case ParamType::kBool:
      return v.b;
    case ParamType::kColour:
      return ColourJson(v.c);
    case ParamType::kGradient:
      return KnotsJson(v.knots);
    case ParamType::kButton:
    case ParamType::kOther:
      break;
  }
  return nullptr;
}

std::string ValueText(const ParamValue& v) {
  switch (v.type) {
    case ParamType::kFloat:
      return vxcli::FormatShortest(v.f);
    case ParamType::kInt32:
      return std::to_string(v.i);
    case ParamType::kBool:
      return v.b ? "true" : "false";
    case ParamType::kColour:
      return vxcli::FormatShortest(v.c.r) + "," + vxcli::FormatShortest(v.c.g) + "," +
             vxcli::FormatShortest(v.c.b);
    case ParamType::kGradient:
      return vxcli::FormatGradientSpec(v.knots);
    case ParamType::kButton:
    case ParamType::kOther:
      break;
  }
  return "";
}

bool Editable(ParamType t) {
  return t != ParamType::kButton && t != ParamType::kOther;
}

// Only the member that the shared type selects is compared; whatever the others hold has no
// effect.
bool SameValue(const ParamValue& a, const ParamValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case ParamType::kFloat:
      return SameBits(a.f, b.f);
    case ParamType::kInt32:
      return a.i == b.i;
    case ParamType::kBool:
      return a.b == b.b;
    case ParamType::kColour:
      return SameColour(a.c, b.c);
    case ParamType::kGradient:
      // The sizes must match before the loop, which indexes both lists by a's length. Knots are
      // compared in order, so the same knots in another order count as different.
      if (a.knots.size() != b.knots.size()) return false;
      for (size_t i = 0; i < a.knots.size(); ++i) {
        const vxcli::KnotSpec &x = a.knots[i], &y = b.knots[i];
        if (!SameBits(x.position, y.position) || !SameColour(x.colour, y.colour) ||
            !SameBits(x.bias, y.bias) || !SameBits(x.brightness, y.brightness) ||
            x.interpolation != y.interpolation)
          return false;
      }
      return true;
    case ParamType::kButton:
    case ParamType::kOther:
      break;
  }
  // Two buttons, or two values of other kinds, hold nothing that could differ.
  return true;
}

namespace {

// Copies the bytes rather than converting the number: 1.0 gives 4607182418800017408, not 1.
uint64_t Bits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

bool ReadBits(const Json& json, double* out) {
  // A pattern can need all 64 bits: -0 is 9223372036854775808, beyond a signed 64-bit integer.
  // Negative numbers, fractions and strings are refused.
  if (!json.is_number_unsigned()) return false;
  const uint64_t bits = json.get<uint64_t>();
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

Json ExactColour(const vxcli::Colour& c) {
  return Json::array({Bits(c.r), Bits(c.g), Bits(c.b)});
}

// The array and size tests come first, so the three indexes exist. A failure at the second or
// third component leaves out partly written; ReadExactValue therefore passes members of its own
// locals.
bool ReadExactColour(const Json& json, vxcli::Colour* out) {
  return json.is_array() && json.size() == 3 && ReadBits(json[0], &out->r) &&
         ReadBits(json[1], &out->g) && ReadBits(json[2], &out->b);
}

}  // namespace

Json ExactValueJson(int32_t id, const ParamValue& v) {
  // The type travels as the enumerator's number, so writer and reader must agree on the numbering
  // of ParamType.
  Json out = {{"id", id}, {"type", static_cast<int32_t>(v.type)}};
  switch (v.type) {
    case ParamType::kFloat:
      out["f"] = Bits(v.f);
      break;
    case ParamType::kInt32:
      out["i"] = v.i;
      break;
    case ParamType::kBool:
      out["b"] = v.b;
      break;
    case ParamType::kColour:
      out["c"] = ExactColour(v.c);
      break;
    case ParamType::kGradient: {
      Json knots = Json::array();
      for (const vxcli::KnotSpec& k : v.knots) {
        knots.push_back({{"pos", Bits(k.position)},
                         {"color", ExactColour(k.colour)},
                         {"bias", Bits(k.bias)},
                         {"brightness", Bits(k.brightness)},
                         {"interpolation", k.interpolation}});
      }
      out["knots"] = knots;
      break;
    }
    // These kinds give an object with only id and type, which ReadExactValue refuses.
    case ParamType::kButton:
    case ParamType::kOther:
      break;
  }
  return out;
}

bool ReadExactValue(const Json& json, int32_t* id, ParamValue* out) {
  if (!json.is_object()) return false;
  const auto idIt = json.find("id");
  const auto typeIt = json.find("type");
  if (idIt == json.end() || !idIt->is_number_integer() || typeIt == json.end() ||
      !typeIt->is_number_integer()) {
    return false;
  }
  const int64_t idValue = idIt->get<int64_t>();
  // Tested at 64 bits before narrowing: 2147483648 is refused here instead of becoming a negative
  // id.
  if (idValue < INT32_MIN || idValue > INT32_MAX) return false;
  *id = static_cast<int32_t>(idValue);
  // Filled step by step and moved to *out at the end, so a refusal leaves *out as it was. *id is
  // already set by then and means nothing after a false return.
  ParamValue v;
  const int64_t type = typeIt->get<int64_t>();
  // The pointer refers into json, without a copy; null means that the key is absent.
  auto field = [&json](const char* name) -> const Json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  // The number is matched against the known kinds rather than cast to ParamType, so an unknown one
  // reaches the final else and is refused.
  if (type == static_cast<int64_t>(ParamType::kFloat)) {
    v.type = ParamType::kFloat;
    const Json* f = field("f");
    if (!f || !ReadBits(*f, &v.f)) return false;
  } else if (type == static_cast<int64_t>(ParamType::kInt32)) {
    v.type = ParamType::kInt32;
    const Json* i = field("i");
    if (!i || !i->is_number_integer() || i->get<int64_t>() < INT32_MIN ||
        i->get<int64_t>() > INT32_MAX) {
      return false;
    }
    v.i = static_cast<int32_t>(i->get<int64_t>());
  } else if (type == static_cast<int64_t>(ParamType::kBool)) {
    v.type = ParamType::kBool;
    const Json* b = field("b");
    if (!b || !b->is_boolean()) return false;
    v.b = b->get<bool>();
  } else if (type == static_cast<int64_t>(ParamType::kColour)) {
    v.type = ParamType::kColour;
    const Json* c = field("c");
    if (!c || !ReadExactColour(*c, &v.c)) return false;
  } else if (type == static_cast<int64_t>(ParamType::kGradient)) {
    v.type = ParamType::kGradient;
    const Json* knots = field("knots");
    // The limit is checked before any knot is read. An empty list is accepted.
    if (!knots || !knots->is_array() || knots->size() > vxcli::kMaxKnots) return false;
    for (const Json& k : *knots) {
      vxcli::KnotSpec knot;
      // The order matters: k is const, and operator[] on a const object must not be given a
      // missing key, so every contains test comes before the first access.
      if (!k.is_object() || !k.contains("pos") || !k.contains("color") || !k.contains("bias") ||
          !k.contains("brightness") || !k.contains("interpolation") ||
          !ReadBits(k["pos"], &knot.position) || !ReadExactColour(k["color"], &knot.colour) ||
          !ReadBits(k["bias"], &knot.bias) || !ReadBits(k["brightness"], &knot.brightness) ||
          !k["interpolation"].is_number_integer()) {
        return false;
      }
      const int64_t interpolation = k["interpolation"].get<int64_t>();
      if (interpolation < INT32_MIN || interpolation > INT32_MAX) return false;
      knot.interpolation = static_cast<int32_t>(interpolation);
      v.knots.push_back(knot);
    }
  } else {
    return false;
  }
  *out = std::move(v);
  return true;
}

bool ParseJsonObject(const std::string& body, const char* what, size_t maxBytes, Json* out,
                     std::string* error) {
  // Checked before parsing, so an oversized body costs no parsing; a body of exactly maxBytes
  // passes.
  if (body.size() > maxBytes) {
    *error = std::string(what) + ": the request body is larger than " + std::to_string(maxBytes) +
             " bytes";
    return false;
  }
  Json value;
  if (std::string why; !vxjson::Read(body, &value, &why)) {
    *error = std::string(what) + ": " + why;
    return false;
  }
  // Valid JSON such as [] or 3 gets this far and is refused here, so callers can look up keys in
  // *out without testing its kind.
  if (!value.is_object()) {
    *error = std::string(what) + ": expected a JSON object";
    return false;
  }
  *out = std::move(value);
  return true;
}

}  // namespace vxserve
