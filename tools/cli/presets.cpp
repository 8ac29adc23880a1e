#include "presets.h"

#include "kept_settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vxcli {

using vximage::ColourSpace;
using vximage::kMaxSamples;
using vximage::kMinSamples;
using vximage::Layout;
using vximage::ParseColourSpace;
using vximage::ParseLayout;
using vximage::ParseOrientation;
using vximage::RenderLook;
using vximage::StripOrientation;

namespace {

using Json = nlohmann::ordered_json;

struct PresetBuilder {
  std::string source;
  std::vector<Edit> edits;

  PresetBuilder& Set(const std::string& key, const std::string& value, bool alpha = false) {
    Edit e;
    e.kind = Edit::Kind::Set;
    e.key = key;
    e.value = value;
    e.source = source + ": " + (alpha ? "alpha." : "") + key;
    e.alphaCopy = alpha;
    edits.push_back(std::move(e));
    return *this;
  }
  PresetBuilder& Set(const std::string& key, double value) { return Set(key, FormatDouble(value)); }
  PresetBuilder& Gradient(std::vector<KnotSpec> knots, bool alpha = false) {
    Edit e;
    e.kind = Edit::Kind::Gradient;
    e.knots = std::move(knots);
    e.source = source + (alpha ? ": alpha.gradient" : ": gradient");
    e.alphaCopy = alpha;
    edits.push_back(std::move(e));
    return *this;
  }
  // The alpha channel's copy: its A is the luminance of its colour.
  PresetBuilder& AlphaSet(const std::string& key, const std::string& value) {
    return Set(key, value, true);
  }
  PresetBuilder& AlphaGradient(std::vector<KnotSpec> knots) {
    return Gradient(std::move(knots), true);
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

// A grey knot of the alpha copy's gradient: its luminance
// 0.2126 R + 0.7152 G + 0.0722 B is the opacity a.
KnotSpec AlphaKnot(double position, double a, int32_t interpolation) {
  return Knot(position, a, a, a, interpolation);
}

// One stretch of Saturn's rings, in km from the planet's centre: its
// colour, a brightness that runs linearly from b0 to b1, a normal optical
// depth that runs from tau0 to tau1 (opacity 1 - exp(-tau)), and ringlets:
// a knot every stepKm whose brightness and depth vary by up to `ripple`
// either way. A gap is a stretch of depth 0.
struct SaturnRing {
  double r0, r1;
  double red, green, blue;
  double b0, b1;
  double tau0, tau1;
  double stepKm, ripple;
};

// Tints: C ring grey-brown, B ring cream, A ring paler, gaps and the
// Cassini Division nearly empty.
constexpr double kC[3] = {0.62, 0.57, 0.50};
constexpr double kB[3] = {1.00, 0.90, 0.72};
constexpr double kA[3] = {0.90, 0.84, 0.72};
constexpr double kGap[3] = {0.60, 0.56, 0.50};
constexpr double kF[3] = {0.92, 0.88, 0.80};

SaturnRing Stretch(double r0, double r1, const double (&tint)[3], double b0, double b1, double tau0,
                   double tau1, double stepKm, double ripple) {
  return {r0, r1, tint[0], tint[1], tint[2], b0, b1, tau0, tau1, stepKm, ripple};
}

SaturnRing Gap(double r0, double r1) {
  return Stretch(r0, r1, kGap, 0.03, 0.03, 0.0, 0.0, r1 - r0, 0.0);
}

// From the C ring's inner edge (74,490 km) to the A ring's outer edge
// (136,780 km). Gap centres and widths: Colombo 77,870 km (150 km), Maxwell
// 87,500 km (270 km), Huygens about 117,680 km (200 km here, from the B
// ring's outer edge), Encke 133,590 km (325 km), Keeler 136,530 km (42 km).
std::vector<SaturnRing> SaturnMainRings() {
  return {
      Stretch(74490, 77795, kC, 0.20, 0.23, 0.06, 0.07, 1100, 0.30),  // C ring
      Gap(77795, 77945),                                              // Colombo gap
      Stretch(77945, 87365, kC, 0.23, 0.28, 0.07, 0.09, 1100, 0.30),
      Gap(87365, 87635),  // Maxwell gap
      Stretch(87635, 91980, kC, 0.28, 0.32, 0.10, 0.12, 1100, 0.30),
      Stretch(91980, 99000, kB, 0.68, 0.78, 1.9, 2.4, 680, 0.12),         // B ring, inner
      Stretch(99000, 110000, kB, 0.80, 0.92, 3.0, 4.4, 680, 0.12),        // B ring, core
      Stretch(110000, 117580, kB, 0.90, 0.86, 3.0, 2.2, 680, 0.12),       // B ring, outer
      Gap(117580, 117780),                                                // Huygens gap
      Stretch(117780, 122170, kGap, 0.05, 0.08, 0.08, 0.10, 1500, 0.40),  // Cassini Division
      Stretch(122170, 133427.5, kA, 0.62, 0.56, 0.80, 0.62, 960, 0.08),   // A ring
      Gap(133427.5, 133752.5),                                            // Encke gap
      Stretch(133752.5, 136509, kA, 0.55, 0.50, 0.58, 0.50, 820, 0.08),
      Gap(136509, 136551),  // Keeler gap
      Stretch(136551, 136780, kA, 0.50, 0.48, 0.50, 0.48, 229, 0.0),
  };
}

// Beyond the A ring: the Roche Division (empty here) and the F ring's
// bright core, 50 km wide, whose outer edge is the wide preset's radius 1.
std::vector<SaturnRing> SaturnOuterRings() {
  return {
      Stretch(136780, 140130, kGap, 0.02, 0.02, 0.0, 0.0, 3350, 0.0),
      Stretch(140130, 140180, kF, 0.70, 0.70, 0.45, 0.45, 50, 0.0),
  };
}

// Knots of one stretch, colour and opacity, at the same positions: its
// outer edge is left a hair short of r1 so that the next stretch's first
// knot makes a crisp edge (the Keeler gap is only 42 km, 0.0003 in radius).
// The ripple comes from a fixed LCG, so the preset is the same on every run
// and platform.
void AddSaturnRing(const SaturnRing& ring, double outerKm, double innerKm, uint32_t& state,
                   std::vector<KnotSpec>& colour, std::vector<KnotSpec>& alpha) {
  constexpr double kEdgeKm = 0.1;
  const auto t = [&](double km) { return (km - innerKm) / (outerKm - innerKm); };
  const int count = std::max(1, static_cast<int>((ring.r1 - ring.r0) / ring.stepKm));
  for (int i = 0; i <= count; ++i) {
    const double f = static_cast<double>(i) / count;
    const double r = i == count ? ring.r1 - kEdgeKm : ring.r0 + f * (ring.r1 - ring.r0);
    state = state * 1664525u + 1013904223u;
    const double jitter = static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    // The depth follows the brightness, a third as much.
    const double b = (ring.b0 + f * (ring.b1 - ring.b0)) * (1.0 + ring.ripple * jitter);
    const double tau =
        (ring.tau0 + f * (ring.tau1 - ring.tau0)) * (1.0 + ring.ripple / 3.0 * jitter);
    colour.push_back(Knot(t(r), ring.red * b, ring.green * b, ring.blue * b, kLinear));
    alpha.push_back(AlphaKnot(t(r), 1.0 - std::exp(-tau), kLinear));
  }
}

// outerKm is the radius that becomes 1.
void BuildSaturnTo(PresetBuilder& p, double outerKm, bool wide) {
  std::vector<SaturnRing> rings = SaturnMainRings();
  if (wide) {
    for (const SaturnRing& r : SaturnOuterRings()) rings.push_back(r);
  }
  const double innerKm = rings.front().r0;
  std::vector<KnotSpec> colour, alpha;
  uint32_t state = 0x5a7u;
  for (const SaturnRing& ring : rings) AddSaturnRing(ring, outerKm, innerKm, state, colour, alpha);
  // The last knot sits on the outer edge.
  colour.back().position = 1.0;
  alpha.back().position = 1.0;
  p.Set("RINGS_COLOR_MODE", "1")
      .Set("RINGS_GRADIENT_MODE", "0")
      .Set("RINGS_GENERATE_BANDS", "false")
      .Set("RINGS_INNER_RADIUS", innerKm / outerKm)
      .Gradient(std::move(colour))
      .AlphaGradient(std::move(alpha));
}

void BuildSaturn(PresetBuilder& p) {
  BuildSaturnTo(p, kSaturnARingOuterKm, false);
}

void BuildSaturnWide(PresetBuilder& p) {
  BuildSaturnTo(p, kSaturnFRingKm, true);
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
                 Knot(0.70, 0.70, 0.64, 0.55, kSmooth), Knot(1.0, 0.45, 0.42, 0.38, kSmooth)})
      // Bands dense where they are bright; between them the copy is black
      // (transparent) as the colour is.
      .AlphaGradient({AlphaKnot(0.0, 0.45, kSmooth), AlphaKnot(0.35, 0.90, kSmooth),
                      AlphaKnot(0.70, 0.80, kSmooth), AlphaKnot(1.0, 0.55, kSmooth)});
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
                 Knot(1.0, 0.36, 0.30, 0.24, kSmooth)})
      // Thin dust: at most half opaque where it is densest.
      .AlphaGradient({AlphaKnot(0.0, 0.0, kSmooth), AlphaKnot(0.44, 0.0, kSmooth),
                      AlphaKnot(0.49, 0.18, kSmooth), AlphaKnot(0.54, 0.40, kSmooth),
                      AlphaKnot(1.0, 0.50, kSmooth)});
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
      .Gradient({Knot(0.0, 0.55, 0.60, 0.65, kSmooth), Knot(1.0, 0.80, 0.86, 0.90, kSmooth)})
      // Uranus' narrow rings are optically thick (depth about 0.5 to 2).
      .AlphaGradient({AlphaKnot(0.0, 0.60, kSmooth), AlphaKnot(1.0, 0.85, kSmooth)});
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
      .Set("RINGS_CONTRAST", 0.2)
      // A plain grey 0.85 inside the rings, without the contrast that
      // shapes the colour.
      .AlphaSet("RINGS_COLOR", "0.85,0.85,0.85")
      .AlphaSet("RINGS_CONTRAST", "0");
}

struct NamedPreset {
  const char* name;
  const char* summary;
  void (*build)(PresetBuilder&);
};

const NamedPreset kPresets[] = {
    {"saturn",
     "Saturn's main rings in their real proportions and opacity (C, B, Cassini Division, A; "
     "the Colombo, Maxwell, Huygens, Encke and Keeler gaps)",
     BuildSaturn},
    {"saturn-wide", "saturn out to the narrow F ring (radius 1 at 140,180 km)", BuildSaturnWide},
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
      *why = "unknown key \"" + Printable(key) + "\"";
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

// The "set" and "gradient" of obj (the top level, or the "alpha" block)
// into edits; where names the block in messages ("" or "alpha.").
bool ParseEditBlock(const Json& obj, const std::string& source, const std::string& where,
                    bool alphaCopy, std::vector<Edit>* edits, std::string* error) {
  if (obj.contains("set")) {
    const Json& set = obj["set"];
    if (!set.is_object()) {
      *error = source + ": \"" + where + "set\" must be an object of NAME: value";
      return false;
    }
    for (auto it = set.begin(); it != set.end(); ++it) {
      Edit e;
      e.kind = Edit::Kind::Set;
      e.key = it.key();
      e.source = source + ": " + where + "set." + it.key();
      e.alphaCopy = alphaCopy;
      std::string why;
      if (!JsonToValueText(it.value(), &e.value, &why)) {
        *error = Printable(e.source) + ": " + why;
        return false;
      }
      edits->push_back(std::move(e));
    }
  }
  if (obj.contains("gradient")) {
    const Json& g = obj["gradient"];
    Edit e;
    e.kind = Edit::Kind::Gradient;
    e.source = source + ": " + where + "gradient";
    e.alphaCopy = alphaCopy;
    if (g.is_string()) {
      std::string why;
      if (!ParseGradientSpec(g.get<std::string>(), &e.knots, &why)) {
        *error = e.source + ": " + Printable(why);
        return false;
      }
    } else if (g.is_array() && g.size() > kMaxKnots) {
      // The string form's words: the limit, then how many there were.
      *error = e.source + ": more than " + std::to_string(kMaxKnots) + " knots (" +
               std::to_string(g.size()) + ")";
      return false;
    } else if (g.is_array() && !g.empty()) {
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
    edits->push_back(std::move(e));
  }
  return true;
}

bool OnlyKeys(const Json& obj, std::initializer_list<const char*> keys, const std::string& where,
              std::string* error) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) {
      *error = where + ": unknown key \"" + Printable(it.key()) + "\"";
      return false;
    }
  }
  return true;
}

// One name of the "render" block, read with parse (ParseLayout, ...).
template <typename T>
bool LookName(const Json& render, const char* key, bool (*parse)(std::string_view, T*),
              const char* expected, std::optional<T>* out, const std::string& where,
              std::string* error) {
  if (!render.contains(key)) return true;
  const Json& v = render[key];
  T value{};
  if (!v.is_string() || !parse(v.get<std::string>(), &value)) {
    *error = where + "." + key + ": expected " + expected;
    return false;
  }
  *out = value;
  return true;
}

bool ParseRenderBlock(const Json& render, const std::string& source, PresetLook* look,
                      std::string* error) {
  const std::string where = source + ": render";
  if (!render.is_object()) {
    *error = where + ": expected an object";
    return false;
  }
  if (!OnlyKeys(render,
                {kRenderLayoutKey, kRenderOrientationKey, kRenderSamplesKey, kRenderColourSpaceKey,
                 kRenderDepthKey},
                where, error)) {
    return false;
  }
  if (render.contains(kRenderDepthKey)) {
    const Json& v = render[kRenderDepthKey];
    if (!v.is_number_integer() || (v.get<int64_t>() != 16 && v.get<int64_t>() != 32)) {
      *error = where + "." + kRenderDepthKey + ": expected 16 or 32";
      return false;
    }
  }
  PresetLook l;
  if (!LookName<Layout>(render, kRenderLayoutKey, ParseLayout, "\"disc\" or \"strip\"", &l.layout,
                        where, error) ||
      !LookName<StripOrientation>(render, kRenderOrientationKey, ParseOrientation,
                                  "\"outward\", \"inward\" or \"vertical\"", &l.orientation, where,
                                  error) ||
      !LookName<ColourSpace>(render, kRenderColourSpaceKey, ParseColourSpace, "\"srgb\" or \"raw\"",
                             &l.colourSpace, where, error)) {
    return false;
  }
  if (render.contains(kRenderSamplesKey)) {
    const Json& v = render[kRenderSamplesKey];
    if (!v.is_number_integer() || v.get<int64_t>() < kMinSamples ||
        v.get<int64_t>() > kMaxSamples) {
      *error = where + "." + kRenderSamplesKey + ": expected a whole number from " +
               std::to_string(kMinSamples) + " to " + std::to_string(kMaxSamples);
      return false;
    }
    l.samples = static_cast<int>(v.get<int64_t>());
  }
  *look = l;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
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

void MergeLook(const PresetLook& overlay, PresetLook* base) {
  if (overlay.layout) base->layout = overlay.layout;
  if (overlay.orientation) base->orientation = overlay.orientation;
  if (overlay.samples) base->samples = overlay.samples;
  if (overlay.colourSpace) base->colourSpace = overlay.colourSpace;
}

RenderLook ResolveRenderLook(const PresetLook& commandLine, const PresetLook& presets) {
  PresetLook merged = presets;
  MergeLook(commandLine, &merged);
  RenderLook look;
  if (merged.layout) look.layout = *merged.layout;
  if (merged.orientation) look.orientation = *merged.orientation;
  if (merged.samples) look.samples = *merged.samples;
  if (merged.colourSpace) look.colourSpace = *merged.colourSpace;
  return look;
}

bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error, PresetLook* look) {
  // A JSON text holds no NUL (in a string it is written \u0000); the
  // parser would stop at one and take whatever follows for nothing.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    *error = source + ": not valid JSON: a NUL byte at offset " + std::to_string(nul);
    return false;
  }
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    *error = source + ": not valid JSON: " + Printable(e.what());
    return false;
  }
  if (!root.is_object()) {
    *error = source + ": expected a JSON object with \"set\" and/or \"gradient\"";
    return false;
  }
  if (!OnlyKeys(root, {"set", "gradient", "alpha", "render", "description", "tool"}, source,
                error)) {
    return false;
  }
  for (const char* key : {"description", "tool"}) {
    if (root.contains(key) && !root[key].is_string()) {
      *error = source + ": \"" + key + "\" must be a string";
      return false;
    }
  }
  std::vector<Edit> edits;
  if (!ParseEditBlock(root, source, "", false, &edits, error)) return false;
  if (root.contains("alpha")) {
    const Json& alpha = root["alpha"];
    if (!alpha.is_object()) {
      *error = source + ": \"alpha\" must be an object with \"set\" and/or \"gradient\"";
      return false;
    }
    if (!OnlyKeys(alpha, {"set", "gradient"}, source + ": alpha", error) ||
        !ParseEditBlock(alpha, source, "alpha.", true, &edits, error)) {
      return false;
    }
  }
  PresetLook parsedLook;
  if (root.contains("render") && !ParseRenderBlock(root["render"], source, &parsedLook, error)) {
    return false;
  }
  if (look) *look = parsedLook;
  *out = std::move(edits);
  return true;
}

bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error,
                PresetLook* look) {
  if (NamedPresetEdits(nameOrPath, out)) {
    if (look) *look = PresetLook{};
    return true;
  }
  const std::string path(nameOrPath);
  const std::string source = "--preset " + Printable(path);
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
    if (StartsWith(text, kPngSignature) || StartsWith(text, kExrMagic)) break;
    if (text.size() > kMaxPresetFileBytes) {
      *error = source + ": file larger than 1 MiB";
      return false;
    }
  }
  if (in.bad()) {
    *error = source + ": cannot read the file";
    return false;
  }
  if (StartsWith(text, kPngSignature) || StartsWith(text, kExrMagic)) {
    in.close();
    std::string why;
    if (!ReadKeptSettings(path, &text, &why)) {
      *error = source + ": " + why;
      return false;
    }
  }
  return ParsePresetJson(text, source, out, error, look);
}

}  // namespace vxcli
