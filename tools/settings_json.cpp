#include "settings_json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "cli/presets.h"

namespace vxtool {

namespace {

using Json = nlohmann::ordered_json;

// A float as a JSON number; the values JSON has no number for in the text
// form --set reads.
Json FloatJson(double v) {
  if (std::isfinite(v)) return Json(v);
  return Json(vxcli::FormatDouble(v));
}

Json KnotsJson(const std::vector<vxcli::KnotSpec>& knots) {
  Json out = Json::array();
  for (const vxcli::KnotSpec& k : knots) {
    Json knot = Json::object();
    knot["pos"] = FloatJson(k.position);
    knot["color"] =
        Json::array({FloatJson(k.colour.r), FloatJson(k.colour.g), FloatJson(k.colour.b)});
    knot["bias"] = FloatJson(k.bias);
    knot["brightness"] = FloatJson(k.brightness);
    knot["interpolation"] = k.interpolation;
    out.push_back(std::move(knot));
  }
  return out;
}

// The value of a "set" entry.
Json SetJson(const vxcli::ParamValue& v) {
  switch (v.type) {
    case vxcli::ParamType::kFloat:
      return FloatJson(v.f);
    case vxcli::ParamType::kInt32:
      return Json(v.i);
    case vxcli::ParamType::kBool:
      return Json(v.b);
    case vxcli::ParamType::kColour:
      if (std::isfinite(v.c.r) && std::isfinite(v.c.g) && std::isfinite(v.c.b)) {
        return Json::array({v.c.r, v.c.g, v.c.b});
      }
      return Json(vxcli::FormatColour(v.c));
    case vxcli::ParamType::kGradient:
      return Json(vxcli::FormatGradientSpec(v.knots));
    case vxcli::ParamType::kButton:
    case vxcli::ParamType::kOther:
      break;
  }
  return Json();
}

bool Settable(vxcli::ParamType type) {
  return type != vxcli::ParamType::kButton && type != vxcli::ParamType::kOther;
}

// The parameter's value in node's container; false when it holds none that
// the tool can write back (a gradient without knots).
bool ReadValue(VxNode* node, const vxcli::ParamInfo& p, vxcli::ParamValue* out) {
  if (!Settable(p.type)) return false;
  vxcli::ParamValue v = ReadParamValue(node->Container(), p);
  if (p.type == vxcli::ParamType::kGradient && v.knots.empty()) return false;
  *out = std::move(v);
  return true;
}

// One block ("set" then "gradient") of (parameter, value) pairs; the first
// gradient parameter of the description goes under "gradient".
Json Block(const std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>>& values,
           const vxcli::ParamInfo* gradientParam) {
  Json block = Json::object();
  Json set = Json::object();
  const vxcli::ParamValue* gradient = nullptr;
  for (const auto& [param, value] : values) {
    if (param == gradientParam) {
      gradient = &value;
    } else {
      set[param->name] = SetJson(value);
    }
  }
  if (!set.empty()) block["set"] = std::move(set);
  if (gradient) block["gradient"] = KnotsJson(gradient->knots);
  return block;
}

std::string Compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Objects spread over lines, with these exceptions kept to one line: an
// array of plain values (a colour) and each object inside an array (a
// knot), so that a gradient reads one knot a line.
void Pretty(const Json& v, int depth, int indent, std::string* out) {
  const std::string pad(static_cast<size_t>(depth + 1) * static_cast<size_t>(indent), ' ');
  const std::string close(static_cast<size_t>(depth) * static_cast<size_t>(indent), ' ');
  if (v.is_object() && !v.empty()) {
    *out += "{\n";
    size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      *out += pad + Compact(Json(it.key())) + ": ";
      Pretty(it.value(), depth + 1, indent, out);
      *out += i + 1 < v.size() ? ",\n" : "\n";
    }
    *out += close + "}";
  } else if (v.is_array() && !v.empty() && v.front().is_object()) {
    *out += "[\n";
    for (size_t i = 0; i < v.size(); ++i) {
      *out += pad + Compact(v[i]) + (i + 1 < v.size() ? ",\n" : "\n");
    }
    *out += close + "]";
  } else {
    *out += Compact(v);
  }
}

}  // namespace

std::string SettingsJson(ToolSession& session, VxNode* alphaCopy,
                         const std::vector<vxcli::Edit>& alphaEdits,
                         const vximage::RenderLook& look, int indent, int exrDepth) {
  const std::vector<vxcli::ParamInfo>& params = session.Params();
  const vxcli::ParamInfo* gradientParam = nullptr;
  for (const vxcli::ParamInfo& p : params) {
    if (p.type == vxcli::ParamType::kGradient) {
      gradientParam = &p;
      break;
    }
  }

  std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>> shader;
  for (const vxcli::ParamInfo& p : params) {
    vxcli::ParamValue v;
    if (Settable(p.type) && !p.name.empty() && ReadValue(session.Shader(), p, &v)) {
      shader.emplace_back(&p, std::move(v));
    }
  }

  // The alpha copy's edits, one a parameter in the order of its first edit,
  // each with its last value.
  std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>> alpha;
  for (const vxcli::Edit& e : alphaEdits) {
    std::vector<vxcli::ResolvedEdit> resolved;
    std::string error;
    if (!vxcli::ResolveEdits(params, {e}, &resolved, &error) || resolved.size() != 1 ||
        resolved[0].param->name.empty()) {
      continue;
    }
    const vxcli::ParamInfo* param = resolved[0].param;
    vxcli::ParamValue value = std::move(resolved[0].value);
    if (alphaCopy) ReadValue(alphaCopy, *param, &value);
    bool replaced = false;
    for (auto& entry : alpha) {
      if (entry.first == param) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) alpha.emplace_back(param, std::move(value));
  }

  Json root = Json::object();
  root["tool"] = vxcli::VersionText();
  Json top = Block(shader, gradientParam);
  for (auto it = top.begin(); it != top.end(); ++it) root[it.key()] = std::move(it.value());
  if (!alpha.empty()) root["alpha"] = Block(alpha, gradientParam);
  Json render = Json::object();
  render[vxcli::kRenderLayoutKey] = std::string(vximage::LayoutName(look.layout));
  render[vxcli::kRenderOrientationKey] = std::string(vximage::OrientationName(look.orientation));
  render[vxcli::kRenderSamplesKey] = look.samples;
  render[vxcli::kRenderColourSpaceKey] = std::string(vximage::ColourSpaceName(look.colourSpace));
  if (exrDepth != 0) render[vxcli::kRenderDepthKey] = exrDepth;
  root["render"] = std::move(render);
  // A module's parameter names need not be UTF-8; such bytes become U+FFFD
  // rather than an exception.
  if (indent < 0) return Compact(root);
  std::string text;
  Pretty(root, 0, indent, &text);
  return text;
}

}  // namespace vxtool
