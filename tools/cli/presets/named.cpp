#include "cli/presets/named.h"

#include "parameters.h"

#include <algorithm>
#include <cmath>

namespace vxcli {

namespace {

// The edits of one preset, each value typed as the parameter it sets and
// turned into the text form --set takes.
struct PresetBuilder {
  std::string source;
  std::vector<Edit> edits;

  PresetBuilder& Set(const std::string& key, double value, bool alpha = false) {
    return SetText(key, FormatDouble(value), alpha);
  }
  PresetBuilder& Set(const std::string& key, int32_t value, bool alpha = false) {
    return SetText(key, std::to_string(value), alpha);
  }
  PresetBuilder& Set(const std::string& key, bool value, bool alpha = false) {
    return SetText(key, value ? "true" : "false", alpha);
  }
  PresetBuilder& Set(const std::string& key, const Colour& value, bool alpha = false) {
    return SetText(key, FormatColour(value), alpha);
  }
  PresetBuilder& Gradient(std::vector<KnotSpec> knots, bool alpha = false) {
    Edit e;
    e.kind = Edit::Kind::kGradient;
    e.knots = std::move(knots);
    e.source = source + (alpha ? ": alpha.gradient" : ": gradient");
    e.alphaCopy = alpha;
    edits.push_back(std::move(e));
    return *this;
  }
  // The alpha channel's copy: its A is the luminance of its colour.
  template <typename T>
  PresetBuilder& AlphaSet(const std::string& key, const T& value) {
    return Set(key, value, true);
  }
  PresetBuilder& AlphaGradient(std::vector<KnotSpec> knots) {
    return Gradient(std::move(knots), true);
  }

 private:
  PresetBuilder& SetText(const std::string& key, const std::string& value, bool alpha) {
    Edit e;
    e.kind = Edit::Kind::kSet;
    e.key = key;
    e.value = value;
    e.source = source + ": " + (alpha ? "alpha." : "") + key;
    e.alphaCopy = alpha;
    edits.push_back(std::move(e));
    return *this;
  }
};

// The modes as the editor offers them.
constexpr int32_t kGradientColour = velorix::RINGS_COLOR_MODE_GRADIENT;
constexpr int32_t kSingleColour = velorix::RINGS_COLOR_MODE_SINGLE;
constexpr int32_t kByRadius = velorix::RINGS_GRADIENT_MODE_RADIUS;
constexpr int32_t kByDensity = velorix::RINGS_GRADIENT_MODE_DENSITY;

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
  p.Set("RINGS_COLOR_MODE", kGradientColour)
      .Set("RINGS_GRADIENT_MODE", kByRadius)
      .Set("RINGS_GENERATE_BANDS", false)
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
  p.Set("RINGS_COLOR_MODE", kGradientColour)
      .Set("RINGS_GRADIENT_MODE", kByRadius)
      .Set("RINGS_GENERATE_BANDS", true)
      .Set("RINGS_INNER_RADIUS", 0.42)
      .Set("RINGS_BAND_COUNT", 90)
      .Set("RINGS_BAND_WIDTH", 9.0)
      .Set("RINGS_BAND_POSITION_VARIATION", 0.35)
      .Set("RINGS_BAND_WIDTH_VARIATION", 0.8)
      .Set("RINGS_BAND_SEED", 1234)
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
  p.Set("RINGS_COLOR_MODE", kGradientColour)
      .Set("RINGS_GRADIENT_MODE", kByDensity)
      .Set("RINGS_INNER_RADIUS", 0.5)
      .Set("RINGS_WRAP", false)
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
  p.Set("RINGS_COLOR_MODE", kGradientColour)
      .Set("RINGS_GRADIENT_MODE", kByRadius)
      .Set("RINGS_GENERATE_BANDS", true)
      .Set("RINGS_INNER_RADIUS", 0.62)
      .Set("RINGS_BAND_COUNT", 9)
      .Set("RINGS_BAND_WIDTH", 7.0)
      .Set("RINGS_BAND_POSITION_VARIATION", 1.5)
      .Set("RINGS_BAND_WIDTH_VARIATION", 0.6)
      .Set("RINGS_BAND_SEED", 1986)
      .Gradient({Knot(0.0, 0.55, 0.60, 0.65, kSmooth), Knot(1.0, 0.80, 0.86, 0.90, kSmooth)})
      // Uranus' narrow rings are optically thick (depth about 0.5 to 2).
      .AlphaGradient({AlphaKnot(0.0, 0.60, kSmooth), AlphaKnot(1.0, 0.85, kSmooth)});
}

// Threshold colour: icy rings cut from the noise by the two thresholds.
void BuildIce(PresetBuilder& p) {
  p.Set("RINGS_COLOR_MODE", kSingleColour)
      .Set("RINGS_COLOR", Colour{0.72, 0.82, 0.92})
      .Set("RINGS_INNER_RADIUS", 0.45)
      .Set("RINGS_THRESHOLD_LOW", 0.47)
      .Set("RINGS_THRESHOLD_HIGH", 0.57)
      .Set("RINGS_NOISE_OCTAVES", 9.0)
      .Set("RINGS_NOISE_LACUNARITY", 2.2)
      .Set("RINGS_NOISE_ROUGHNESS", 0.7)
      .Set("RINGS_WRAP", false)
      .Set("RINGS_CONTRAST", 0.2)
      // A plain grey 0.85 inside the rings, without the contrast that
      // shapes the colour.
      .AlphaSet("RINGS_COLOR", Colour{0.85, 0.85, 0.85})
      .AlphaSet("RINGS_CONTRAST", 0.0);
}

// A ring system of narrow or faint rings, in km from the planet's centre:
// each ring between r0 and r1 with a normal optical depth running from
// tau0 to tau1. Between the rings the system is empty.
struct Ring {
  double r0, r1;
  double tau0, tau1;
};

// How a normal optical depth becomes an opacity.
struct Opacity {
  // Literal: 1 - exp(-tau). Otherwise the depths span too many orders of
  // magnitude, too faint to see, and log10(tau) maps linearly from
  // [log10(tauMin), log10(tauMax)] onto [kFaintest, kDensest].
  bool literal = true;
  double tauMin = 0.0, tauMax = 0.0;
  static constexpr double kFaintest = 0.1;
  static constexpr double kDensest = 0.7;

  double Of(double tau) const {
    if (!(tau > 0.0)) return 0.0;
    if (literal) return 1.0 - std::exp(-tau);
    const double f =
        (std::log10(tau) - std::log10(tauMin)) / (std::log10(tauMax) - std::log10(tauMin));
    return kFaintest + (kDensest - kFaintest) * std::min(1.0, std::max(0.0, f));
  }
};

// Knots at each ring's edges, the ring's outer edge a hair short of r1 and
// an empty stretch between rings, so that every edge is crisp. The colour
// is the tint at a brightness that follows the opacity, the densest ring
// at full tint; the alpha copy is grey at the opacity. The first ring's
// inner edge is the inner radius, the last one's outer edge radius 1.
void BuildRingSystem(PresetBuilder& p, const std::vector<Ring>& rings, const Opacity& opacity,
                     const Colour& tint) {
  constexpr double kEdgeKm = 0.05;
  const double innerKm = rings.front().r0;
  const double outerKm = rings.back().r1;
  const auto t = [&](double km) { return (km - innerKm) / (outerKm - innerKm); };
  double densest = 0.0;
  for (const Ring& r : rings) densest = std::max({densest, opacity.Of(r.tau0), opacity.Of(r.tau1)});
  std::vector<KnotSpec> colour, alpha;
  const auto add = [&](double km, double a) {
    const double b = a / densest;
    colour.push_back(Knot(t(km), tint.r * b, tint.g * b, tint.b * b, kLinear));
    alpha.push_back(AlphaKnot(t(km), a, kLinear));
  };
  for (size_t i = 0; i < rings.size(); ++i) {
    const Ring& r = rings[i];
    add(r.r0, opacity.Of(r.tau0));
    const bool touchesNext = i + 1 < rings.size() && rings[i + 1].r0 <= r.r1;
    add(r.r1 - kEdgeKm, opacity.Of(r.tau1));
    if (!touchesNext && i + 1 < rings.size()) {
      add(r.r1, 0.0);
      add(rings[i + 1].r0 - kEdgeKm, 0.0);
    }
  }
  colour.back().position = 1.0;
  alpha.back().position = 1.0;
  p.Set("RINGS_COLOR_MODE", kGradientColour)
      .Set("RINGS_GRADIENT_MODE", kByRadius)
      .Set("RINGS_GENERATE_BANDS", false)
      .Set("RINGS_INNER_RADIUS", innerKm / outerKm)
      .Gradient(std::move(colour))
      .AlphaGradient(std::move(alpha));
}

// A ring given as its radius (semi-major axis) and width.
Ring Narrow(double km, double widthKm, double tau) {
  return {km - widthKm / 2, km + widthKm / 2, tau, tau};
}

// Halo 92,000 to 122,500 km, thickening outward to about 1e-6; main ring
// to 129,000 km at 4.7e-6; the Amalthea gossamer ring to Amalthea's orbit
// (about 1e-7, with the Thebe ring's 3e-8 under it); the Thebe gossamer
// ring to 226,000 km at 3e-8. docs/presets.md names the sources.
void BuildJupiter(PresetBuilder& p) {
  const std::vector<Ring> rings = {
      {92000, 122500, 1e-7, 1e-6},       // halo
      {122500, 129000, 4.7e-6, 4.7e-6},  // main ring
      {129000, 182000, 1.3e-7, 1.3e-7},  // Amalthea gossamer ring (and Thebe's)
      {182000, 226000, 3e-8, 3e-8},      // Thebe gossamer ring
  };
  Opacity opacity;
  opacity.literal = false;
  opacity.tauMin = 3e-8;
  opacity.tauMax = 4.7e-6;
  BuildRingSystem(p, rings, opacity, Colour{0.66, 0.52, 0.40});
}

// The ten narrow rings: radius, width and normal optical depth (means of
// the published ranges; docs/presets.md).
void BuildUranus(PresetBuilder& p) {
  const std::vector<Ring> rings = {
      Narrow(41837, 1.6, 0.3),   // 6
      Narrow(42234, 2.0, 0.5),   // 5
      Narrow(42571, 2.4, 0.3),   // 4
      Narrow(44718, 7.2, 0.4),   // alpha
      Narrow(45661, 8.2, 0.3),   // beta
      Narrow(47176, 1.6, 0.25),  // eta
      Narrow(47627, 3.8, 1.5),   // gamma
      Narrow(48300, 4.6, 0.45),  // delta
      Narrow(50024, 2.0, 0.12),  // lambda
      Narrow(51149, 58.0, 1.5),  // epsilon
  };
  BuildRingSystem(p, rings, Opacity{}, Colour{0.62, 0.64, 0.66});
}

// Galle, Le Verrier, Lassell (out to Arago), Arago and Adams, whose arcs
// (optical depth about 0.08 over some 35 degrees of longitude) fold into
// its mean: 0.0045 elsewhere, 0.012 around the ring.
void BuildNeptune(PresetBuilder& p) {
  const std::vector<Ring> rings = {
      {40900, 42900, 1.5e-4, 1.5e-4},    // Galle
      Narrow(53200, 113, 2e-3),          // Le Verrier
      {53256.5, 57150, 1.5e-4, 1.5e-4},  // Lassell
      Narrow(57200, 100, 2.5e-4),        // Arago
      Narrow(62932, 35, 0.012),          // Adams, arcs folded in
  };
  Opacity opacity;
  opacity.literal = false;
  opacity.tauMin = 1.5e-4;
  opacity.tauMax = 0.012;
  BuildRingSystem(p, rings, opacity, Colour{0.60, 0.54, 0.48});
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
    {"jupiter",
     "Jupiter's halo, main ring and Amalthea and Thebe gossamer rings at their radii (radius 1 at "
     "226,000 km); their optical depths (3e-8 to 5e-6) would be invisible, so the opacity "
     "follows log10 of the depth, scaled to 0.1 to 0.7",
     BuildJupiter},
    {"uranus",
     "Uranus' rings 6, 5, 4, alpha, beta, eta, gamma, delta, lambda and epsilon at their radii and "
     "widths, opacity 1 - exp(-depth); most are a few km wide, hairlines below about 8192 texels",
     BuildUranus},
    {"neptune",
     "Neptune's Galle, Le Verrier, Lassell, Arago and Adams rings (the Adams arcs folded into its "
     "mean; radius 1 at Adams); their optical depths (1e-4 to 1e-2) would be invisible, so the "
     "opacity follows log10 of the depth, scaled to 0.1 to 0.7",
     BuildNeptune},
};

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

PresetScene NamedPresetScene(std::string_view name) {
  // Equatorial radii against each preset's radius 1 (the outer edge of its
  // outermost ring).
  struct Planet {
    const char* preset;
    double radiusKm, ringKm;
    std::array<double, 3> colour;
  };
  static const Planet kPlanets[] = {
      {"saturn", 60268.0, kSaturnARingOuterKm, {0.83, 0.74, 0.55}},
      {"saturn-wide", 60268.0, kSaturnFRingKm, {0.83, 0.74, 0.55}},
      {"jupiter", 71492.0, 226000.0, {0.80, 0.70, 0.58}},
      {"uranus", 25559.0, 51149.0 + 29.0, {0.62, 0.80, 0.85}},
      {"neptune", 24764.0, 62932.0 + 17.5, {0.30, 0.45, 0.80}},
  };
  PresetScene scene;
  for (const Planet& p : kPlanets) {
    if (name == p.preset) {
      scene.planetRadius = p.radiusKm / p.ringKm;
      scene.planetColour = p.colour;
    }
  }
  return scene;
}

}  // namespace vxcli
