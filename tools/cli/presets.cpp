#include "presets.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vxcli {

namespace {

using Json = nlohmann::ordered_json;

struct PresetBuilder {
  std::string source;
  std::vector<Edit> edits;

  PresetBuilder& Set(const std::string& key, const std::string& value) {
    Edit e;
    e.kind = Edit::Kind::Set;
    e.key = key;
    e.value = value;
    e.source = source + ": " + key;
    edits.push_back(std::move(e));
    return *this;
  }
  PresetBuilder& Set(const std::string& key, double value) { return Set(key, FormatDouble(value)); }
  PresetBuilder& Gradient(std::vector<KnotSpec> knots) {
    Edit e;
    e.kind = Edit::Kind::Gradient;
    e.knots = std::move(knots);
    e.source = source + ": gradient";
    edits.push_back(std::move(e));
    return *this;
  }
};

constexpr int32_t kLinear = 4;
constexpr int32_t kSmooth = 2;

KnotSpec Knot(double position, double r, double g, double b, int32_t interpolation) {
  KnotSpec k;
  k.position = position;
  k.colour = {r, g, b};
  k.interpolation = interpolation;
  return k;
}

// Saturn's main rings as fractions of the outer edge of the A ring
// (136,780 km). The gradient runs over the normalised radius t between the
// inner edge of the C ring and the outer edge of the A ring.
constexpr double kSaturnInner = 0.545;
double SaturnT(double radius) {
  return (radius - kSaturnInner) / (1.0 - kSaturnInner);
}

// One ring of the Saturn preset: from r0 to r1 (radii), its colour, a
// brightness that runs linearly from b0 to b1, and ringlets: a knot every
// `step` in radius whose brightness varies by up to `ripple` either way.
struct SaturnRing {
  double r0, r1;
  double red, green, blue;
  double b0, b1;
  double step, ripple;
};

// Knots of one ring, its outer edge left a hair short of r1 so that the
// next ring's first knot makes a crisp edge. The ripple comes from a fixed
// LCG, so the preset is the same on every run and platform.
void AddSaturnRing(const SaturnRing& ring, uint32_t& state, std::vector<KnotSpec>& knots) {
  constexpr double kEdge = 0.0003;  // in radius: well under a pixel at 2048
  const int count = std::max(1, static_cast<int>((ring.r1 - ring.r0) / ring.step));
  for (int i = 0; i <= count; ++i) {
    const double f = static_cast<double>(i) / count;
    const double r = i == count ? ring.r1 - kEdge : ring.r0 + f * (ring.r1 - ring.r0);
    state = state * 1664525u + 1013904223u;
    const double jitter = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    const double b = (ring.b0 + f * (ring.b1 - ring.b0)) * (1.0 + ring.ripple * jitter);
    knots.push_back(Knot(SaturnT(r), ring.red * b, ring.green * b, ring.blue * b, kLinear));
  }
}

void BuildSaturn(PresetBuilder& p) {
  // Colours are a base tint times a brightness; the B ring is the densest
  // and brightest, the C ring faint, the A ring in between.
  const SaturnRing rings[] = {
      // C ring, 0.545 to 0.672: faint, grey-brown, a few brighter ringlets.
      {0.545, 0.672, 0.62, 0.57, 0.50, 0.20, 0.32, 0.008, 0.30},
      // B ring, 0.672 to 0.860: cream, brightening outwards, fine ringlets.
      {0.672, 0.860, 1.00, 0.90, 0.72, 0.68, 0.92, 0.005, 0.12},
      // Cassini Division, 0.860 to 0.893: nearly empty, one faint ringlet.
      {0.860, 0.893, 0.60, 0.56, 0.50, 0.05, 0.08, 0.011, 0.50},
      // A ring, 0.893 to the Encke gap at 0.977 (about 0.0024 wide).
      {0.893, 0.977 - 0.0012, 0.90, 0.84, 0.72, 0.62, 0.56, 0.007, 0.08},
      // Encke gap.
      {0.977 - 0.0012, 0.977 + 0.0012, 0.60, 0.56, 0.50, 0.03, 0.03, 0.0024, 0.0},
      // Outer A ring to its edge, 1.0.
      {0.977 + 0.0012, 1.0, 0.90, 0.84, 0.72, 0.55, 0.48, 0.006, 0.08},
  };
  std::vector<KnotSpec> g;
  uint32_t state = 0x5a7u;
  for (const SaturnRing& ring : rings) AddSaturnRing(ring, state, g);
  // The last knot sits on the A ring's outer edge.
  g.back().position = SaturnT(1.0);
  p.Set("RINGS_COLOR_MODE", "1")
      .Set("RINGS_GRADIENT_MODE", "0")
      .Set("RINGS_GENERATE_BANDS", "false")
      .Set("RINGS_INNER_RADIUS", kSaturnInner)
      .Gradient(std::move(g));
}

void BuildBanded(PresetBuilder& p) {
  p.Set("RINGS_COLOR_MODE", "1")
      .Set("RINGS_GRADIENT_MODE", "0")
      .Set("RINGS_GENERATE_BANDS", "true")
      .Set("RINGS_INNER_RADIUS", 0.42)
      .Set("RINGS_BAND_COUNT", "90")
      .Set("RINGS_BAND_WIDTH", 9.0)
      .Set("RINGS_BAND_POSITION_VARIATION", 0.35)
      .Set("RINGS_BAND_WIDTH_VARIATION", 0.8)
      .Set("RINGS_BAND_SEED", "1234")
      .Gradient({Knot(0.0, 0.35, 0.30, 0.25, kSmooth), Knot(0.35, 0.85, 0.76, 0.60, kSmooth),
                 Knot(0.70, 0.70, 0.64, 0.55, kSmooth), Knot(1.0, 0.45, 0.42, 0.38, kSmooth)});
}

// The host's fBm density stays near 0.5 (within about 0.42 to 0.58 at the
// default roughness), so the looks by density put their knots there.
void BuildDusty(PresetBuilder& p) {
  p.Set("RINGS_COLOR_MODE", "1")
      .Set("RINGS_GRADIENT_MODE", "1")
      .Set("RINGS_INNER_RADIUS", 0.5)
      .Set("RINGS_WRAP", "false")
      .Set("RINGS_NOISE_OCTAVES", 10.0)
      .Set("RINGS_NOISE_ROUGHNESS", 0.6)
      .Set("RINGS_NOISE_OFFSET", 2.3)
      .Gradient({Knot(0.0, 0.0, 0.0, 0.0, kSmooth), Knot(0.44, 0.0, 0.0, 0.0, kSmooth),
                 Knot(0.49, 0.13, 0.11, 0.09, kSmooth), Knot(0.54, 0.30, 0.25, 0.20, kSmooth),
                 Knot(1.0, 0.36, 0.30, 0.24, kSmooth)});
}

// Uranus-like: dark, with a few narrow pale rings far apart.
void BuildNarrow(PresetBuilder& p) {
  p.Set("RINGS_COLOR_MODE", "1")
      .Set("RINGS_GRADIENT_MODE", "0")
      .Set("RINGS_GENERATE_BANDS", "true")
      .Set("RINGS_INNER_RADIUS", 0.62)
      .Set("RINGS_BAND_COUNT", "9")
      .Set("RINGS_BAND_WIDTH", 7.0)
      .Set("RINGS_BAND_POSITION_VARIATION", 1.5)
      .Set("RINGS_BAND_WIDTH_VARIATION", 0.6)
      .Set("RINGS_BAND_SEED", "1986")
      .Gradient({Knot(0.0, 0.55, 0.60, 0.65, kSmooth), Knot(1.0, 0.80, 0.86, 0.90, kSmooth)});
}

// Threshold colour: icy rings cut from the noise by the two thresholds.
void BuildIce(PresetBuilder& p) {
  p.Set("RINGS_COLOR_MODE", "0")
      .Set("RINGS_COLOR", "0.72,0.82,0.92")
      .Set("RINGS_INNER_RADIUS", 0.45)
      .Set("RINGS_THRESHOLD_LOW", 0.47)
      .Set("RINGS_THRESHOLD_HIGH", 0.57)
      .Set("RINGS_NOISE_OCTAVES", 9.0)
      .Set("RINGS_NOISE_LACUNARITY", 2.2)
      .Set("RINGS_NOISE_ROUGHNESS", 0.7)
      .Set("RINGS_WRAP", "false")
      .Set("RINGS_CONTRAST", 0.2);
}

struct NamedPreset {
  const char* name;
  const char* summary;
  void (*build)(PresetBuilder&);
};

const NamedPreset kPresets[] = {
    {"saturn",
     "Saturn's main rings in their real proportions (C, B, Cassini Division, A, Encke gap)",
     BuildSaturn},
    {"banded", "many generated bands of varied width over a warm radial gradient", BuildBanded},
    {"dusty", "a faint dusty ring coloured by noise density", BuildDusty},
    {"narrow", "a few narrow bright rings on black, after Uranus", BuildNarrow},
    {"ice", "icy rings in the single colour, cut from the noise by the thresholds", BuildIce},
};

bool JsonToValueText(const Json& v, std::string* text, std::string* why) {
  if (v.is_boolean()) {
    *text = v.get<bool>() ? "true" : "false";
  } else if (v.is_number_integer()) {
    *text = v.is_number_unsigned() ? std::to_string(v.get<uint64_t>())
                                   : std::to_string(v.get<int64_t>());
  } else if (v.is_number_float()) {
    *text = FormatDouble(v.get<double>());
  } else if (v.is_string()) {
    *text = v.get<std::string>();
  } else if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() &&
             v[2].is_number()) {
    *text = FormatDouble(v[0].get<double>()) + "," + FormatDouble(v[1].get<double>()) + "," +
            FormatDouble(v[2].get<double>());
  } else {
    *why = "expected a number, true or false, [r, g, b] or a string";
    return false;
  }
  return true;
}

bool JsonNumber(const Json& knot, const char* key, double* out, std::string* why) {
  if (!knot.contains(key)) return true;
  const Json& v = knot[key];
  if (!v.is_number()) {
    *why = std::string("\"") + key + "\" must be a number";
    return false;
  }
  *out = v.get<double>();
  return true;
}

bool JsonKnot(const Json& k, KnotSpec* out, std::string* why) {
  if (!k.is_object()) {
    *why = "expected an object {\"pos\": .., \"color\": [r, g, b], ...}";
    return false;
  }
  for (auto it = k.begin(); it != k.end(); ++it) {
    const std::string& key = it.key();
    if (key != "pos" && key != "color" && key != "bias" && key != "brightness" &&
        key != "interpolation") {
      *why = "unknown key \"" + key + "\"";
      return false;
    }
  }
  if (!k.contains("pos") || !k.contains("color")) {
    *why = "\"pos\" and \"color\" are required";
    return false;
  }
  KnotSpec knot;
  if (!JsonNumber(k, "pos", &knot.position, why)) return false;
  const Json& c = k["color"];
  if (!c.is_array() || c.size() != 3 || !c[0].is_number() || !c[1].is_number() ||
      !c[2].is_number()) {
    *why = "\"color\" must be [r, g, b]";
    return false;
  }
  knot.colour = {c[0].get<double>(), c[1].get<double>(), c[2].get<double>()};
  if (!JsonNumber(k, "bias", &knot.bias, why) ||
      !JsonNumber(k, "brightness", &knot.brightness, why)) {
    return false;
  }
  if (k.contains("interpolation")) {
    const Json& v = k["interpolation"];
    if (!v.is_number_integer() || v.get<int64_t>() < kMinInterpolation ||
        v.get<int64_t>() > kMaxInterpolation) {
      *why = "\"interpolation\" must be a kind from 0 to 5";
      return false;
    }
    knot.interpolation = static_cast<int32_t>(v.get<int64_t>());
  }
  // Re-check through the text form's rules (finite numbers only).
  std::vector<KnotSpec> check;
  std::string inner;
  if (!ParseGradientSpec(FormatGradientSpec({knot}), &check, &inner)) {
    *why = inner;
    return false;
  }
  *out = knot;
  return true;
}

}  // namespace

std::vector<PresetInfo> NamedPresets() {
  std::vector<PresetInfo> out;
  for (const NamedPreset& p : kPresets) out.push_back({p.name, p.summary});
  return out;
}

bool NamedPresetEdits(std::string_view name, std::vector<Edit>* out) {
  for (const NamedPreset& p : kPresets) {
    if (name == p.name) {
      PresetBuilder builder;
      builder.source = "--preset " + std::string(name);
      p.build(builder);
      *out = std::move(builder.edits);
      return true;
    }
  }
  return false;
}

bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error) {
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    *error = source + ": not valid JSON: " + e.what();
    return false;
  }
  if (!root.is_object()) {
    *error = source + ": expected a JSON object with \"set\" and/or \"gradient\"";
    return false;
  }
  std::vector<Edit> edits;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it.key() != "set" && it.key() != "gradient" && it.key() != "description") {
      *error = source + ": unknown key \"" + it.key() + "\"";
      return false;
    }
  }
  if (root.contains("description") && !root["description"].is_string()) {
    *error = source + ": \"description\" must be a string";
    return false;
  }
  if (root.contains("set")) {
    const Json& set = root["set"];
    if (!set.is_object()) {
      *error = source + ": \"set\" must be an object of NAME: value";
      return false;
    }
    for (auto it = set.begin(); it != set.end(); ++it) {
      Edit e;
      e.kind = Edit::Kind::Set;
      e.key = it.key();
      e.source = source + ": set." + it.key();
      std::string why;
      if (!JsonToValueText(it.value(), &e.value, &why)) {
        *error = e.source + ": " + why;
        return false;
      }
      edits.push_back(std::move(e));
    }
  }
  if (root.contains("gradient")) {
    const Json& g = root["gradient"];
    Edit e;
    e.kind = Edit::Kind::Gradient;
    e.source = source + ": gradient";
    if (g.is_string()) {
      std::string why;
      if (!ParseGradientSpec(g.get<std::string>(), &e.knots, &why)) {
        *error = e.source + ": " + why;
        return false;
      }
    } else if (g.is_array() && !g.empty() && g.size() <= kMaxKnots) {
      for (size_t i = 0; i < g.size(); ++i) {
        KnotSpec knot;
        std::string why;
        if (!JsonKnot(g[i], &knot, &why)) {
          *error = e.source + ": knot " + std::to_string(i + 1) + ": " + why;
          return false;
        }
        e.knots.push_back(knot);
      }
    } else {
      *error = e.source + ": expected a non-empty array of knots or a gradient string";
      return false;
    }
    edits.push_back(std::move(e));
  }
  *out = std::move(edits);
  return true;
}

bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error) {
  if (NamedPresetEdits(nameOrPath, out)) return true;
  const std::string path(nameOrPath);
  const std::string source = "--preset " + path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string names;
    for (const NamedPreset& p : kPresets) names += std::string(names.empty() ? "" : ", ") + p.name;
    *error = source + ": unknown preset (not one of " + names + ", and no readable file)";
    return false;
  }
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxPresetFileBytes) {
      *error = source + ": file larger than 1 MiB";
      return false;
    }
  }
  if (in.bad()) {
    *error = source + ": cannot read the file";
    return false;
  }
  return ParsePresetJson(text, source, out, error);
}

}  // namespace vxcli
