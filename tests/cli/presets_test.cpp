/*
 * Checks how presets become edits. NamedPresetEdits supplies the built-in ones, ParsePresetJson
 * reads the text of a file, and LoadPreset takes either a name or a path; each gives an ordered
 * list of Edit, the type --set also produces, ready for ResolveEdits. Edits for the alpha copy are
 * marked and follow the others, while render and scene settings leave through separate outputs and
 * add no edits. The Saturn presets are also converted back to kilometres and compared with tables
 * of ring edges and opacities. Error texts are matched in part, so the labels and key paths in
 * them belong to what is tested.
 */
#include "cli/presets.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "scratch_dir.h"

#include "documented_params.h"

namespace vxcli {

using vximage::ColourSpace;
using vximage::Layout;
using vximage::RenderLook;
using vximage::StripOrientation;

namespace {

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = vxtest::ScratchPath(name);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the path is handed out. Binary mode keeps the bytes as given on Windows too.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(NamedPresets, EveryPresetResolvesAgainstTheDocumentedParameters) {
  const std::vector<ParamInfo> params = DocumentedParams();
  const std::vector<PresetInfo> presets = NamedPresets();
  ASSERT_GE(presets.size(), 3u);
  for (const char* required : {"saturn", "banded", "dusty"}) {
    bool found = false;
    for (const PresetInfo& p : presets) found = found || p.name == required;
    EXPECT_TRUE(found) << required;
  }
  for (const PresetInfo& p : presets) {
    SCOPED_TRACE(p.name);
    EXPECT_FALSE(p.summary.empty());
    std::vector<Edit> edits;
    ASSERT_TRUE(NamedPresetEdits(p.name, &edits));
    ASSERT_FALSE(edits.empty());
    std::vector<ResolvedEdit> resolved;
    std::string error;
    EXPECT_TRUE(ResolveEdits(params, edits, &resolved, &error)) << error;
    for (const Edit& e : edits) EXPECT_NE(e.source.find("--preset " + p.name), std::string::npos);
  }
  std::vector<Edit> edits;
  EXPECT_FALSE(NamedPresetEdits("pluto", &edits));
}

double Luma(const KnotSpec& k) {
  return (k.colour.r + k.colour.g + k.colour.b) / 3.0;
}

// The alpha copy's opacity at a knot: the luminance of its colour.
double Opacity(const KnotSpec& k) {
  // The weights add up to 1, so a grey knot of level 0.5 gives opacity 0.5. The Saturn test
  // requires grey alpha knots, which makes the level itself the opacity.
  return 0.2126 * k.colour.r + 0.7152 * k.colour.g + 0.0722 * k.colour.b;
}

// Light passing through depth tau is cut to exp(-tau), and opacity is the rest: depth 0.05 gives
// about 0.049, 0.15 about 0.139 and 5 about 0.993.
double OpacityOfDepth(double tau) {
  return 1.0 - std::exp(-tau);
}

// A stretch of Saturn's rings in km and the opacity its knots must have.
struct Stretch {
  const char* name;
  // A row's r1 is the r0 of the row after it, so the table covers the rings without holes or
  // overlap; a moved edge has to change in both rows.
  double r0, r1;
  double alphaMin, alphaMax;
};

// Optical depth: B ring 1.5-5 (opacity at least 0.8), A ring opacity 0.35 to
// 0.6, C ring and Cassini Division depth 0.05-0.15, gaps empty.
const Stretch kSaturnStretches[] = {
    {"C ring", 74490, 77795, OpacityOfDepth(0.05), OpacityOfDepth(0.15)},
    {"Colombo gap", 77795, 77945, 0, 0},
    {"C ring", 77945, 87365, OpacityOfDepth(0.05), OpacityOfDepth(0.15)},
    {"Maxwell gap", 87365, 87635, 0, 0},
    {"C ring", 87635, 91980, OpacityOfDepth(0.05), OpacityOfDepth(0.15)},
    {"B ring", 91980, 117580, 0.8, OpacityOfDepth(5)},
    {"Huygens gap", 117580, 117780, 0, 0},
    {"Cassini Division", 117780, 122170, OpacityOfDepth(0.05), OpacityOfDepth(0.15)},
    {"A ring", 122170, 133427.5, 0.35, 0.6},
    {"Encke gap", 133427.5, 133752.5, 0, 0},
    {"A ring", 133752.5, 136509, 0.35, 0.6},
    {"Keeler gap", 136509, 136551, 0, 0},
    {"A ring", 136551, 136780, 0.35, 0.6},
};

// Appended to the main table for the wide preset. It starts at 136780, where that table ends, and
// its last row becomes the outermost stretch, whose end lies on radius 1.
const Stretch kBeyondTheARing[] = {
    {"Roche Division", 136780, 140130, 0, 0},
    {"F ring", 140130, 140180, 0.3, 0.6},
};

struct SaturnCase {
  const char* preset;
  double outerKm;  // radius 1
  bool wide;
};

class SaturnPreset : public ::testing::TestWithParam<SaturnCase> {};

TEST_P(SaturnPreset, RealEdgesAndOpacityFromOpticalDepth) {
  const SaturnCase& c = GetParam();
  std::vector<Edit> edits;
  ASSERT_TRUE(NamedPresetEdits(c.preset, &edits));
  std::vector<ResolvedEdit> resolved;
  std::string error;
  const std::vector<ParamInfo> params = DocumentedParams();  // resolved points into it
  ASSERT_TRUE(ResolveEdits(params, edits, &resolved, &error)) << error;
  const std::vector<KnotSpec>* colour = nullptr;
  const std::vector<KnotSpec>* alpha = nullptr;
  // Start values that the checks after the loop reject, so a preset that leaves one of these
  // parameters out fails.
  double inner = -1.0;
  int32_t colorMode = -1, gradientMode = -1;
  bool bands = true;
  for (size_t i = 0; i < resolved.size(); ++i) {
    const ResolvedEdit& r = resolved[i];
    // resolved[i] belongs to edits[i], since ResolveEdits keeps the order; alphaCopy is read from
    // the edit and the knots from the result. The pointers lead into resolved, which must not
    // change while they are in use.
    if (r.param->id == 10006) (edits[i].alphaCopy ? alpha : colour) = &r.value.knots;
    // The alpha copy may set the same parameters to other values; without this skip they would
    // overwrite the ones collected for the colour image.
    if (edits[i].alphaCopy) continue;
    if (r.param->id == 10001) inner = r.value.f;
    if (r.param->id == 10009) colorMode = r.value.i;
    if (r.param->id == 10010) gradientMode = r.value.i;
    if (r.param->id == 10022) bands = r.value.b;
  }
  // Exact equality: the preset has to arrive at the same double, about 0.5446 for the main preset
  // (74490 / 136780) and 0.5314 for the wide one (74490 / 140180).
  EXPECT_EQ(inner, 74490.0 / c.outerKm) << "the C ring's inner edge";
  EXPECT_EQ(colorMode, 1);
  EXPECT_EQ(gradientMode, 0);
  EXPECT_FALSE(bands);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(colour->size(), alpha->size());
  EXPECT_EQ(colour->front().position, 0.0);
  EXPECT_EQ(colour->back().position, 1.0);
  // The gradient runs over the normalised radius t from the inner edge to 1.
  auto km = [&](double t) { return (inner + t * (1.0 - inner)) * c.outerKm; };
  for (size_t i = 0; i < colour->size(); ++i) {
    EXPECT_EQ((*alpha)[i].position, (*colour)[i].position) << "knots side by side";
    const KnotSpec& a = (*alpha)[i];
    EXPECT_TRUE(a.colour.r == a.colour.g && a.colour.g == a.colour.b) << "grey";
    if (i > 0) {
      // Positions rise strictly, so a jump at an edge takes two knots close together rather than
      // two at one position. In the main preset 0.1 km is about 0.0000016 of the normalised
      // radius.
      EXPECT_GT((*colour)[i].position, (*colour)[i - 1].position) << "sorted, distinct";
    }
  }
  std::vector<Stretch> stretches(std::begin(kSaturnStretches), std::end(kSaturnStretches));
  if (c.wide)
    stretches.insert(stretches.end(), std::begin(kBeyondTheARing), std::end(kBeyondTheARing));
  // Minima start high and maxima at 0, so the knots of a ring pull them to real values. Rows with
  // the same name share one value, as the three A ring rows do.
  double maxC = 0, minB = 1e9, maxB = 0, maxA = 0, minA = 1e9, maxGap = 0;
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(std::string(s.name) + " from " + std::to_string(s.r0) + " km");
    int inside = 0;
    bool edge0 = false, edge1 = false;
    for (size_t i = 0; i < colour->size(); ++i) {
      // With the main preset t = 0.5 gives 105635 km, midway between 74490 and 136780 and inside
      // the B ring.
      const double r = km((*colour)[i].position);
      // A crisp edge: the stretch's first knot on r0, its last 0.1 km short
      // of r1, where the next one begins; the outermost ends on radius 1.
      const double last = &s == &stretches.back() ? s.r1 : s.r1 - 0.1;
      // The tolerance of 0.01 km is a tenth of the 0.1 km step between neighbouring stretches, so
      // the knot at 77794.9 counts as the end of the C ring and the one at 77795 as the start of
      // the Colombo gap.
      edge0 = edge0 || std::fabs(r - s.r0) < 0.01;
      edge1 = edge1 || std::fabs(r - last) < 0.01;
      if (r < s.r0 - 0.01 || r > last + 0.01) continue;
      ++inside;
      const double a = Opacity((*alpha)[i]);
      // The 1e-12 slack absorbs rounding in the weighted sum; a gap, with both bounds 0, still
      // needs knots that are practically black in the alpha copy.
      EXPECT_GE(a, s.alphaMin - 1e-12) << r;
      EXPECT_LE(a, s.alphaMax + 1e-12) << r;
      const double y = Luma((*colour)[i]);
      const std::string name = s.name;
      if (name == "C ring") maxC = std::max(maxC, y);
      if (name == "B ring") minB = std::min(minB, y), maxB = std::max(maxB, y);
      if (name == "A ring") minA = std::min(minA, y), maxA = std::max(maxA, y);
      if (s.alphaMax == 0) maxGap = std::max(maxGap, y);
    }
    EXPECT_GE(inside, 2);
    EXPECT_TRUE(edge0 && edge1);
  }
  EXPECT_LT(maxC, minB) << "the C ring is fainter than the B ring";
  EXPECT_LT(maxA, maxB) << "the B ring is the brightest";
  EXPECT_LT(maxC, minA) << "the A ring lies between";
  EXPECT_LT(maxGap, 0.05) << "the gaps are dark";
  // Apart from rounding, km(1.0) comes to outerKm whatever inner is, so this pins the two
  // constants passed in below to 136780 and 140180.
  EXPECT_NEAR(km(1.0), c.wide ? 140180 : 136780, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Saturn, SaturnPreset,
                         ::testing::Values(SaturnCase{"saturn", kSaturnARingOuterKm, false},
                                           SaturnCase{"saturn-wide", kSaturnFRingKm, true}),
                         [](const ::testing::TestParamInfo<SaturnCase>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so saturn-wide cannot serve as the suffix itself.
                           return p.param.wide ? std::string("Wide") : std::string("Main");
                         });

TEST(NamedPresets, EveryPresetCarriesAnAlphaBlock) {
  for (const PresetInfo& p : NamedPresets()) {
    SCOPED_TRACE(p.name);
    std::vector<Edit> edits;
    ASSERT_TRUE(NamedPresetEdits(p.name, &edits));
    size_t alpha = 0;
    for (const Edit& e : edits) {
      if (!e.alphaCopy) {
        // alpha stays 0 until the first edit for the copy, so a plain edit after one of those
        // fails here.
        EXPECT_EQ(alpha, 0u) << "the copy's edits come last";
        continue;
      }
      ++alpha;
      EXPECT_NE(e.source.find(": alpha."), std::string::npos) << e.source;
    }
    EXPECT_GT(alpha, 0u);
  }
}

TEST(ParsePresetJson, SetInFileOrderThenGradient) {
  const char* text = R"({
    "description": "test",
    "set": {"inner_radius": 0.25, "RINGS_COLOR": [1, 0.5, 0], "wrap": false,
            "band_count": 12, "gamma": "nan", "10001": 0.5},
    "gradient": [{"pos": 0, "color": [0, 0, 0]},
                 {"pos": 1, "color": [1, 1, 1], "bias": 0.3, "brightness": 2, "interpolation": 5}]
  })";
  std::vector<Edit> edits;
  std::string error;
  ASSERT_TRUE(ParsePresetJson(text, "--preset t.json", &edits, &error)) << error;
  ASSERT_EQ(edits.size(), 7u);
  // Each JSON value turns into the text --set would take: the array becomes 1,0.5,0, false stays
  // false, and the string nan is passed on as it is, JSON having no NaN literal. inner_radius and
  // 10001 name the same parameter, and both edits are kept in file order.
  const std::pair<const char*, const char*> sets[] = {
      {"inner_radius", "0.25"}, {"RINGS_COLOR", "1,0.5,0"}, {"wrap", "false"},
      {"band_count", "12"},     {"gamma", "nan"},           {"10001", "0.5"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(edits[i].kind, Edit::Kind::kSet);
    EXPECT_EQ(edits[i].key, sets[i].first);
    EXPECT_EQ(edits[i].value, sets[i].second);
    EXPECT_NE(edits[i].source.find("--preset t.json"), std::string::npos);
  }
  ASSERT_EQ(edits[6].kind, Edit::Kind::kGradient);
  ASSERT_EQ(edits[6].knots.size(), 2u);
  // The first knot gives just pos and color, so these three values are the defaults.
  EXPECT_EQ(edits[6].knots[0].bias, 0.5);
  EXPECT_EQ(edits[6].knots[0].brightness, 1.0);
  EXPECT_EQ(edits[6].knots[0].interpolation, 2);
  EXPECT_EQ(edits[6].knots[1].bias, 0.3);
  EXPECT_EQ(edits[6].knots[1].brightness, 2.0);
  EXPECT_EQ(edits[6].knots[1].interpolation, 5);

  std::vector<ResolvedEdit> resolved;
  // The parameter list is a temporary and is gone after this statement, so only value may be read
  // from resolved afterwards, not param.
  ASSERT_TRUE(ResolveEdits(DocumentedParams(), edits, &resolved, &error)) << error;
  EXPECT_EQ(resolved[1].value.c.g, 0.5);
  EXPECT_TRUE(std::isnan(resolved[4].value.f));
}

TEST(ParsePresetJson, GradientAsText) {
  std::vector<Edit> edits;
  std::string error;
  ASSERT_TRUE(ParsePresetJson(R"({"gradient": "0:0,0,0;1:1,1,1:0.5:1:4"})", "p", &edits, &error))
      << error;
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].knots.size(), 2u);
  EXPECT_EQ(edits[0].knots[1].interpolation, 4);
}

TEST(ParsePresetJson, MalformedFilesAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  // Knots are counted from 1 in messages, and nested keys appear with their path, such as
  // alpha.set.gamma. Samples are tried just outside both limits, with 0 and 17. A bad planet_color
  // is reported under planet_colour, and giving both spellings is an error instead of one silently
  // winning.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{", "not valid JSON"},
      {"[1, 2]", "JSON object"},
      {R"({"sett": {}})", "unknown key \"sett\""},
      {R"({"set": [1]})", "\"set\" must be an object"},
      {R"({"set": {"inner_radius": {"x": 1}}})", "set.inner_radius"},
      {R"({"set": {"color": [1, 2]}})", "set.color"},
      {R"({"set": {"gamma": null}})", "set.gamma"},
      {R"({"description": 5})", "description"},
      {R"({"gradient": []})", "non-empty"},
      {R"({"gradient": 3})", "gradient"},
      {R"({"gradient": "0:1"})", "gradient"},
      {R"({"gradient": [{"color": [0, 0, 0]}]})", "knot 1"},
      {R"({"gradient": [{"pos": 0}]})", "required"},
      {R"({"gradient": [{"pos": 0, "color": [0, 0]}]})", "[r, g, b]"},
      {R"({"gradient": [{"pos": "0", "color": [0, 0, 0]}]})", "\"pos\" must be a number"},
      {R"({"gradient": [{"pos": 0, "color": [0, 0, 0], "interpolation": 9}]})", "interpolation"},
      {R"({"gradient": [{"pos": 0, "color": [0, 0, 0], "interpolation": 1.5}]})", "interpolation"},
      {R"({"gradient": [{"pos": 0, "color": [0, 0, 0], "hue": 1}]})", "unknown key \"hue\""},
      {R"({"gradient": [{"pos": 0, "color": [0, 0, 0]}, 7]})", "knot 2"},
      {R"({"alpha": 1})", "\"alpha\" must be an object"},
      {R"({"alpha": {"render": {}}})", "alpha: unknown key \"render\""},
      {R"({"alpha": {"set": {"gamma": null}}})", "alpha.set.gamma"},
      {R"({"alpha": {"gradient": []}})", "alpha.gradient"},
      {R"({"render": []})", "render: expected an object"},
      {R"({"render": {"size": 4}})", "render: unknown key \"size\""},
      {R"({"render": {"layout": "ring"}})", "render.layout"},
      {R"({"render": {"strip_orientation": 1}})", "render.strip_orientation"},
      {R"({"render": {"samples": 0}})", "render.samples: expected a whole number from 1 to 16"},
      {R"({"render": {"samples": 17}})", "render.samples"},
      {R"({"render": {"samples": 4.5}})", "render.samples"},
      {R"({"render": {"colour_space": "linear"}})", "render.colour_space"},
      {R"({"render": {"depth": 8}})", "render.depth: expected 16 or 32"},
      {R"({"render": {"depth": "16"}})", "render.depth"},
      {R"({"render": {"depth": 16.5}})", "render.depth"},
      {R"({"tool": 1})", "\"tool\" must be a string"},
      {R"({"scene": 1})", "scene must be an object"},
      {R"({"scene": {"planet": 1}})", "scene: unknown key \"planet\""},
      {R"({"scene": {"planet_radius": 0}})", "scene: planet_radius"},
      {R"({"scene": {"planet_radius": -1}})", "scene: planet_radius"},
      {R"({"scene": {"planet_radius": 1001}})", "scene: planet_radius"},
      {R"({"scene": {"planet_radius": "0.4"}})", "scene: planet_radius"},
      {R"({"scene": {"planet_colour": [1, 1]}})", "scene: planet_colour"},
      {R"({"scene": {"planet_colour": [1, 1, -0.1]}})", "scene: planet_colour"},
      {R"({"scene": {"planet_colour": [1, "1", 1]}})", "scene: planet_colour"},
      {R"({"scene": {"planet_color": [2, 1, 1]}})", "scene: planet_colour"},
      {R"({"scene": {"planet_colour": [1, 1, 1], "planet_color": [1, 1, 1]}})", "same key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Edit> edits;
    std::string error;
    EXPECT_FALSE(ParsePresetJson(c.text, "--preset f.json", &edits, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_NE(error.find("--preset f.json"), std::string::npos) << error;
  }
}

TEST(ParsePresetJson, AlphaAndRenderBlocks) {
  const char* text = R"({"tool": "velorix-render 9",
    "set": {"gamma": 2},
    "alpha": {"set": {"contrast": 0}, "gradient": "0:1,1,1;1:0,0,0"},
    "render": {"layout": "strip", "strip_orientation": "vertical", "samples": 4,
               "colour_space": "raw"}})";
  std::vector<Edit> edits;
  PresetLook look;
  std::string error;
  ASSERT_TRUE(ParsePresetJson(text, "p", &edits, &error, &look)) << error;
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_FALSE(edits[0].alphaCopy);
  EXPECT_EQ(edits[0].key, "gamma");
  EXPECT_TRUE(edits[1].alphaCopy);
  EXPECT_EQ(edits[1].key, "contrast");
  EXPECT_EQ(edits[1].source, "p: alpha.set.contrast");
  EXPECT_TRUE(edits[2].alphaCopy);
  EXPECT_EQ(edits[2].kind, Edit::Kind::kGradient);
  EXPECT_EQ(edits[2].knots.size(), 2u);
  for (const Edit& e : edits) EXPECT_FALSE(e.noteIfIdle) << "presets set quietly";
  EXPECT_EQ(look.layout, Layout::kStrip);
  EXPECT_EQ(look.orientation, StripOrientation::kVertical);
  EXPECT_EQ(look.samples, 4);
  EXPECT_EQ(look.colourSpace, ColourSpace::kRaw);

  // Only what the block names; the command line's own values win.
  ASSERT_TRUE(ParsePresetJson(R"({"render": {"samples": 2}})", "p", &edits, &error, &look));
  // look still held strip from the parse above, so an unset layout shows that a parse replaces the
  // whole look rather than adding to it.
  EXPECT_FALSE(look.layout.has_value());
  EXPECT_EQ(look.samples, 2);
  PresetLook given;
  given.samples = 8;
  given.colourSpace = ColourSpace::kRaw;
  PresetLook presets;
  presets.samples = 3;
  presets.layout = Layout::kStrip;
  // A setting is taken from given first, then from presets, then from the default: samples 8 beats
  // 3, layout comes from presets, and orientation, named by neither, ends as outward.
  const RenderLook resolved = ResolveRenderLook(given, presets);
  EXPECT_EQ(resolved.samples, 8);
  EXPECT_EQ(resolved.layout, Layout::kStrip);
  EXPECT_EQ(resolved.colourSpace, ColourSpace::kRaw);
  EXPECT_EQ(resolved.orientation, StripOrientation::kOutward);
}

// Hostile texts: what follows a NUL is not ignored, names with control
// characters are quoted escaped, and a knot array over the limit names it.
TEST(ParsePresetJson, SceneBlockGoesToTheSceneAndChangesNoParameter) {
  std::vector<Edit> plain, withScene;
  std::string error;
  ASSERT_TRUE(ParsePresetJson(R"({"set": {"gamma": 2}})", "f", &plain, &error)) << error;
  PresetScene scene;
  ASSERT_TRUE(ParsePresetJson(
      R"({"set": {"gamma": 2}, "scene": {"planet_radius": 0.43, "planet_colour": [0.8, 0.7, 0.5]}})",
      "f", &withScene, &error, nullptr, &scene))
      << error;
  EXPECT_EQ(withScene.size(), plain.size());
  ASSERT_TRUE(scene.planetRadius && scene.planetColour);
  EXPECT_EQ(*scene.planetRadius, 0.43);
  EXPECT_EQ((*scene.planetColour)[2], 0.5);
  PresetScene radiusOnly;
  ASSERT_TRUE(ParsePresetJson(R"({"scene": {"planet_radius": 2}})", "f", &withScene, &error,
                              nullptr, &radiusOnly));
  EXPECT_FALSE(radiusOnly.planetColour);
  PresetScene american;
  ASSERT_TRUE(ParsePresetJson(R"({"scene": {"planet_color": [0, 0.5, 1]}})", "f", &withScene,
                              &error, nullptr, &american))
      << error;
  EXPECT_EQ(american.planetColour.value_or(std::array<double, 3>{}),
            (std::array<double, 3>{0, 0.5, 1}));
  // Saturn's planet against each preset's radius 1; other presets name none.
  EXPECT_DOUBLE_EQ(NamedPresetScene("saturn").planetRadius.value_or(0), 60268.0 / 136780.0);
  // The same planet is a smaller fraction here, about 0.430 against 0.441 in the main preset,
  // because radius 1 lies farther out.
  EXPECT_DOUBLE_EQ(NamedPresetScene("saturn-wide").planetRadius.value_or(0), 60268.0 / 140180.0);
  EXPECT_FALSE(NamedPresetScene("banded").planetRadius);
}

TEST(ParsePresetJson, HostileTexts) {
  std::string many = R"({"gradient": [)";
  // Runs one past the limit on purpose: i <= kMaxKnots adds 4097 knots.
  for (size_t i = 0; i <= kMaxKnots; ++i) {
    many += std::string(i ? "," : "") + R"({"pos": 0, "color": [0, 0, 0]})";
  }
  many += "]}";
  struct Case {
    std::string text;
    const char* mentions;
  };
  const Case cases[] = {
      {std::string("{\"set\": {\"gamma\": 2}}\0junk", 26), "NUL at byte 21"},
      {std::string("{}\0", 3), "NUL"},
      {R"({"\u001b[31mred": 1})", R"(unknown key "\u001b[31mred")"},
      {R"({"set": {"\u009b2J": {}}})", R"(set.\u009b2J)"},
      {"{\"set\": {\"\xc2\x9b"
       "2J\": {}}}",
       R"(set.\u009b2J)"},
      {R"({"gradient": [{"pos": 0, "color": [0, 0, 0], "\u0007": 1}]})", R"(unknown key "\u0007")"},
      {R"({"render": {"\r\n": 1}})", R"(unknown key "\u000d\u000a")"},
      {R"({"alpha": {"\u007f": 1}})", R"(unknown key "\u007f")"},
      {many, "gradient: more than 4096 knots (4097)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.text.substr(0, 60)));
    std::vector<Edit> edits;
    std::string error;
    EXPECT_FALSE(ParsePresetJson(c.text, "--preset f.json", &edits, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << Printable(error);
    // The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative and
    // wrongly count as below 0x20.
    for (char ch : error) {
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << Printable(error);
    }
    // U+009B is a control character as well, but its two UTF-8 bytes are both above 0x7f and pass
    // the loop above.
    EXPECT_EQ(error.find("\xc2\x9b"), std::string::npos) << Printable(error);
  }
  // 4096 knots are fine.
  std::string most = R"({"gradient": [)";
  for (size_t i = 0; i < kMaxKnots; ++i) {
    most += std::string(i ? "," : "") + R"({"pos": 0, "color": [0, 0, 0]})";
  }
  most += "]}";
  std::vector<Edit> edits;
  std::string error;
  EXPECT_TRUE(ParsePresetJson(most, "p", &edits, &error)) << error;
}

TEST(LoadPreset, NamesFilesAndUnknownPresets) {
  std::vector<Edit> edits;
  std::string error;
  ASSERT_TRUE(LoadPreset("saturn", &edits, &error)) << error;
  EXPECT_FALSE(edits.empty());

  const std::string path = WriteTemp("preset_ok.json", R"({"set": {"gamma": 2}})");
  ASSERT_TRUE(LoadPreset(path, &edits, &error)) << error;
  // Just this file's edit: the ones left from saturn have been replaced, not added to.
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].value, "2");

  EXPECT_FALSE(LoadPreset("pluto", &edits, &error));
  EXPECT_NE(error.find("--preset pluto"), std::string::npos) << error;
  EXPECT_NE(error.find("unknown preset"), std::string::npos) << error;

  const std::string bad = WriteTemp("preset_bad.json", "{\"set\": ");
  EXPECT_FALSE(LoadPreset(bad, &edits, &error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;

  // Only spaces, so it holds no JSON either; the message must still speak of the size.
  const std::string huge =
      WriteTemp("preset_huge.json", std::string(kMaxPresetFileBytes + 10, ' '));
  EXPECT_FALSE(LoadPreset(huge, &edits, &error));
  EXPECT_NE(error.find("larger"), std::string::npos) << error;
}

}  // namespace
}  // namespace vxcli
