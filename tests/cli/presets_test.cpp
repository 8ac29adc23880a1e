#include "cli/presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "scratch_dir.h"

#include "documented_params.h"

namespace vxcli {
namespace {

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = vxtest::ScratchPath(name);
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
  EXPECT_FALSE(NamedPresetEdits("jupiter", &edits));
}

double Luma(const KnotSpec& k) {
  return (k.colour.r + k.colour.g + k.colour.b) / 3.0;
}

// Saturn's rings as fractions of the A ring's outer edge (136,780 km): C
// 0.545-0.672, B 0.672-0.860, Cassini Division 0.860-0.893, A 0.893-1.0,
// Encke gap near 0.977 (about 0.0024 wide).
TEST(NamedPresets, SaturnFollowsTheRealProportions) {
  std::vector<Edit> edits;
  ASSERT_TRUE(NamedPresetEdits("saturn", &edits));
  const std::vector<ParamInfo> params = DocumentedParams();
  std::vector<ResolvedEdit> resolved;
  std::string error;
  ASSERT_TRUE(ResolveEdits(params, edits, &resolved, &error)) << error;
  const std::vector<KnotSpec>* knots = nullptr;
  double inner = -1.0;
  int32_t colorMode = -1, gradientMode = -1;
  bool bands = true;
  for (const ResolvedEdit& r : resolved) {
    if (r.param->id == 10006) knots = &r.value.knots;
    if (r.param->id == 10001) inner = r.value.f;
    if (r.param->id == 10009) colorMode = r.value.i;
    if (r.param->id == 10010) gradientMode = r.value.i;
    if (r.param->id == 10022) bands = r.value.b;
  }
  EXPECT_EQ(inner, 0.545);
  EXPECT_EQ(colorMode, 1);
  EXPECT_EQ(gradientMode, 0);
  EXPECT_FALSE(bands);
  ASSERT_NE(knots, nullptr);
  ASSERT_GE(knots->size(), 8u);
  // The normalised radius the shader looks the gradient up at.
  auto radiusOf = [](double t) { return 0.545 + t * (1.0 - 0.545); };
  EXPECT_EQ(knots->front().position, 0.0);
  EXPECT_NEAR(knots->back().position, 1.0, 1e-12);
  double maxC = 0, minB = 1e9, maxB = 0, maxCassini = 0, minA = 1e9, maxA = 0, minEncke = 1e9;
  for (size_t i = 0; i < knots->size(); ++i) {
    const KnotSpec& k = (*knots)[i];
    if (i > 0) {
      EXPECT_GT(k.position, (*knots)[i - 1].position) << "sorted, distinct";
    }
    const double r = radiusOf(k.position);
    const double y = Luma(k);
    if (r < 0.672 - 1e-9)
      maxC = std::max(maxC, y);
    else if (r < 0.860 - 1e-9)
      minB = std::min(minB, y), maxB = std::max(maxB, y);
    else if (r < 0.893 - 1e-9)
      maxCassini = std::max(maxCassini, y);
    else if (r > 0.977 - 0.0013 && r < 0.977 + 0.0013)
      minEncke = std::min(minEncke, y);
    else if (r < 1.0 - 0.002)
      minA = std::min(minA, y), maxA = std::max(maxA, y);
  }
  EXPECT_LT(maxC, minB) << "the C ring is fainter than the B ring";
  EXPECT_LT(maxA, maxB) << "the B ring is the brightest";
  EXPECT_LT(maxC, minA) << "the A ring lies between";
  EXPECT_LT(maxCassini, 0.1) << "the Cassini Division is nearly empty";
  EXPECT_LT(minEncke, 0.1) << "the Encke gap is there";
  // Crisp edges: a knot close on each side of each boundary.
  for (double edge : {0.672, 0.860, 0.893}) {
    SCOPED_TRACE(edge);
    bool below = false, at = false;
    for (const KnotSpec& k : *knots) {
      const double r = radiusOf(k.position);
      below = below || (r < edge && edge - r < 0.001);
      at = at || std::fabs(r - edge) < 1e-12;
    }
    EXPECT_TRUE(below && at);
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
  const std::pair<const char*, const char*> sets[] = {
      {"inner_radius", "0.25"}, {"RINGS_COLOR", "1,0.5,0"}, {"wrap", "false"},
      {"band_count", "12"},     {"gamma", "nan"},           {"10001", "0.5"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(edits[i].kind, Edit::Kind::Set);
    EXPECT_EQ(edits[i].key, sets[i].first);
    EXPECT_EQ(edits[i].value, sets[i].second);
    EXPECT_NE(edits[i].source.find("--preset t.json"), std::string::npos);
  }
  ASSERT_EQ(edits[6].kind, Edit::Kind::Gradient);
  ASSERT_EQ(edits[6].knots.size(), 2u);
  EXPECT_EQ(edits[6].knots[0].bias, 0.5);
  EXPECT_EQ(edits[6].knots[0].brightness, 1.0);
  EXPECT_EQ(edits[6].knots[0].interpolation, 2);
  EXPECT_EQ(edits[6].knots[1].bias, 0.3);
  EXPECT_EQ(edits[6].knots[1].brightness, 2.0);
  EXPECT_EQ(edits[6].knots[1].interpolation, 5);

  std::vector<ResolvedEdit> resolved;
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

TEST(LoadPreset, NamesFilesAndUnknownPresets) {
  std::vector<Edit> edits;
  std::string error;
  ASSERT_TRUE(LoadPreset("saturn", &edits, &error)) << error;
  EXPECT_FALSE(edits.empty());

  const std::string path = WriteTemp("preset_ok.json", R"({"set": {"gamma": 2}})");
  ASSERT_TRUE(LoadPreset(path, &edits, &error)) << error;
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].value, "2");

  EXPECT_FALSE(LoadPreset("jupiter", &edits, &error));
  EXPECT_NE(error.find("--preset jupiter"), std::string::npos) << error;
  EXPECT_NE(error.find("unknown preset"), std::string::npos) << error;

  const std::string bad = WriteTemp("preset_bad.json", "{\"set\": ");
  EXPECT_FALSE(LoadPreset(bad, &edits, &error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;

  const std::string huge =
      WriteTemp("preset_huge.json", std::string(kMaxPresetFileBytes + 10, ' '));
  EXPECT_FALSE(LoadPreset(huge, &edits, &error));
  EXPECT_NE(error.find("larger"), std::string::npos) << error;
}

}  // namespace
}  // namespace vxcli
