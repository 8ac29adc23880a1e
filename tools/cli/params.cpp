#include "params.h"

namespace vxcli {

namespace {

constexpr std::string_view kPrefix = "RINGS_";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

}  // namespace

std::string_view TypeName(ParamType type) {
  switch (type) {
    case ParamType::Float:
      return "float";
    case ParamType::Int32:
      return "int32";
    case ParamType::Bool:
      return "bool";
    case ParamType::Colour:
      return "colour";
    case ParamType::Gradient:
      return "gradient";
    case ParamType::Button:
      return "button";
    case ParamType::Other:
      break;
  }
  return "other";
}

const ParamInfo* FindParam(const std::vector<ParamInfo>& params, std::string_view key) {
  if (key.empty()) return nullptr;
  for (const ParamInfo& p : params) {
    if (p.name == key) return &p;
  }
  int32_t id = 0;
  std::string why;
  if (ParseInt32(key, &id, &why)) {
    for (const ParamInfo& p : params) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  for (const ParamInfo& p : params) {
    std::string_view name = p.name;
    if (EqualsIgnoringCase(name, key)) return &p;
    if (name.substr(0, kPrefix.size()) == kPrefix &&
        EqualsIgnoringCase(name.substr(kPrefix.size()), key)) {
      return &p;
    }
  }
  return nullptr;
}

bool ParseParamValue(const ParamInfo& param, std::string_view text, ParamValue* out,
                     std::string* why) {
  ParamValue v;
  v.type = param.type;
  switch (param.type) {
    case ParamType::Float:
      if (ParseFloat(text, &v.f)) break;
      *why = "expected a float (a number, nan, inf or -inf)";
      return false;
    case ParamType::Int32: {
      std::string inner;
      if (ParseInt32(text, &v.i, &inner)) break;
      *why = "expected an int32: " + inner;
      return false;
    }
    case ParamType::Bool:
      if (ParseBool(text, &v.b)) break;
      *why = "expected a bool: true, false, 1 or 0";
      return false;
    case ParamType::Colour:
      if (ParseColour(text, &v.c)) break;
      *why = "expected a colour R,G,B";
      return false;
    case ParamType::Gradient: {
      std::string inner;
      if (ParseGradientSpec(text, &v.knots, &inner)) break;
      *why = "expected a gradient: " + inner;
      return false;
    }
    case ParamType::Button:
      *why = "a button holds no value";
      return false;
    case ParamType::Other:
      *why = "a parameter of this kind cannot be set";
      return false;
  }
  *out = std::move(v);
  return true;
}

bool ParseSetArgument(std::string_view text, Edit* out, std::string* why) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    if (why) *why = "expected NAME=VALUE";
    return false;
  }
  Edit e;
  e.kind = Edit::Kind::Set;
  e.key = std::string(text.substr(0, eq));
  e.value = std::string(text.substr(eq + 1));
  e.source = "--set " + std::string(text);
  *out = std::move(e);
  return true;
}

bool ResolveEdits(const std::vector<ParamInfo>& params, const std::vector<Edit>& edits,
                  std::vector<ResolvedEdit>* out, std::string* error) {
  const ParamInfo* gradientParam = nullptr;
  for (const ParamInfo& p : params) {
    if (p.type == ParamType::Gradient) {
      gradientParam = &p;
      break;
    }
  }
  std::vector<ResolvedEdit> resolved;
  resolved.reserve(edits.size());
  for (const Edit& e : edits) {
    ResolvedEdit r;
    if (e.kind == Edit::Kind::Gradient) {
      if (!gradientParam) {
        *error = e.source + ": the shader has no gradient parameter";
        return false;
      }
      r.param = gradientParam;
      r.value.type = ParamType::Gradient;
      r.value.knots = e.knots;
    } else {
      r.param = FindParam(params, e.key);
      if (!r.param) {
        *error = e.source + ": unknown parameter '" + e.key + "'";
        return false;
      }
      std::string why;
      if (!ParseParamValue(*r.param, e.value, &r.value, &why)) {
        *error = e.source + ": bad value '" + e.value + "' for " + r.param->name + " (" +
                 std::string(TypeName(r.param->type)) + "): " + why;
        return false;
      }
    }
    resolved.push_back(std::move(r));
  }
  *out = std::move(resolved);
  return true;
}

}  // namespace vxcli
