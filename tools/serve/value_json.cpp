#include "serve/value_json.h"

#include "json/bounded_json.h"

#include <cmath>
#include <cstring>

#include "cli/gradient_spec.h"

namespace vxserve {

using vxcli::ParamType;
using vxcli::ParamValue;

namespace {

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameColour(const vxcli::Colour& a, const vxcli::Colour& b) {
  return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b);
}

}  // namespace

Json Number(double v) {
  if (std::isfinite(v)) return v;
  return vxcli::FormatDouble(v);
}

Json ColourJson(const vxcli::Colour& c) {
  return Json::array({Number(c.r), Number(c.g), Number(c.b)});
}

Json KnotsJson(const std::vector<vxcli::KnotSpec>& knots) {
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
  return true;
}

bool ParseJsonObject(const std::string& body, const char* what, size_t maxBytes, Json* out,
                     std::string* error) {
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
  if (!value.is_object()) {
    *error = std::string(what) + ": expected a JSON object";
    return false;
  }
  *out = std::move(value);
  return true;
}

}  // namespace vxserve
