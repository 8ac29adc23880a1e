// The settings JSON of a render, on the real module: every parameter as it
// stands, the alpha copy's edits read from the copy, the render look, and
// the text read back by the preset parser to the same settings.
#include "settings_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/presets.h"

namespace vxtool {
namespace {

struct Scene {
  std::unique_ptr<ToolSession> session = std::make_unique<ToolSession>();
  VxNode* copy = nullptr;
  std::vector<vxcli::Edit> alphaEdits;
};

// A session with edits (the alpha-copy ones kept apart) applied as the tool
// applies them; the alpha button pressed when alpha is set.
void Build(const std::vector<vxcli::Edit>& edits, bool alpha, Scene* scene) {
  std::string error;
  ASSERT_TRUE(
      scene->session->Open(VELORIX_PLUGIN_DIR, true, 0, vximage::Placement::kColour, &error))
      << error;
  std::vector<vxcli::Edit> shader;
  for (const vxcli::Edit& e : edits) (e.alphaCopy ? scene->alphaEdits : shader).push_back(e);
  std::vector<vxcli::ResolvedEdit> resolved;
  ASSERT_TRUE(vxcli::ResolveEdits(scene->session->Params(), shader, &resolved, &error)) << error;
  scene->session->Apply(resolved);
  if (!alpha) return;
  ASSERT_TRUE(vxcli::ResolveEdits(scene->session->Params(), scene->alphaEdits, &resolved, &error))
      << error;
  scene->copy = scene->session->SetUpAlpha(&error);
  ASSERT_NE(scene->copy, nullptr) << error;
  scene->session->ApplyTo(scene->copy, resolved);
}

vxcli::Edit Set(const std::string& text, bool alphaCopy) {
  vxcli::Edit e;
  EXPECT_TRUE(vxcli::ParseSetArgument(text, &e, nullptr)) << text;
  e.alphaCopy = alphaCopy;
  return e;
}

TEST(SettingsJson, EveryParameterTheCopysEditsAndTheLook) {
  std::vector<vxcli::Edit> edits;
  ASSERT_TRUE(vxcli::NamedPresetEdits("saturn", &edits));
  size_t alphaKnots = 0;
  for (const vxcli::Edit& e : edits) {
    if (e.alphaCopy && e.kind == vxcli::Edit::Kind::kGradient) alphaKnots = e.knots.size();
  }
  ASSERT_GT(alphaKnots, 0u);
  for (const char* text : {"gamma=2", "noise_offset=nan", "brightness=-inf", "color=nan,1,0.25"}) {
    edits.push_back(Set(text, false));
  }
  // The copy's gamma twice: one entry, its last value.
  edits.push_back(Set("gamma=1.5", true));
  edits.push_back(Set("contrast=0.25", true));
  edits.push_back(Set("RINGS_GAMMA=3", true));
  Scene scene;
  Build(edits, true, &scene);
  vximage::RenderLook look;
  look.layout = vximage::Layout::kStrip;
  look.orientation = vximage::StripOrientation::kInward;
  look.samples = 4;
  look.colourSpace = vximage::ColourSpace::kRaw;
  const std::string text = SettingsJson(*scene.session, scene.copy, scene.alphaEdits, look);
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(j["tool"], vxcli::VersionText());
  // Every settable parameter, the gradient under "gradient".
  size_t settable = 0;
  for (const vxcli::ParamInfo& p : scene.session->Params()) {
    if (p.type == vxcli::ParamType::kButton || p.type == vxcli::ParamType::kGradient) continue;
    ++settable;
    EXPECT_TRUE(j["set"].contains(p.name)) << p.name;
  }
  EXPECT_EQ(j["set"].size(), settable);
  EXPECT_EQ(j["set"]["RINGS_GAMMA"], 2.0);
  EXPECT_EQ(j["set"]["RINGS_NOISE_OFFSET"], "nan");
  EXPECT_EQ(j["set"]["RINGS_BRIGHTNESS"], "-inf");
  EXPECT_EQ(j["set"]["RINGS_COLOR"], "nan,1,0.25");
  EXPECT_TRUE(j["gradient"].is_array());
  const auto& alpha = j["alpha"];
  EXPECT_EQ(alpha["gradient"].size(), alphaKnots);
  ASSERT_EQ(alpha["set"].size(), 2u);
  EXPECT_EQ(alpha["set"].begin().key(), "RINGS_GAMMA") << "in the order of the first edit";
  EXPECT_EQ(alpha["set"]["RINGS_GAMMA"], 3.0);
  EXPECT_EQ(alpha["set"]["RINGS_CONTRAST"], 0.25);
  EXPECT_EQ(j["render"]["layout"], "strip");
  EXPECT_EQ(j["render"]["strip_orientation"], "inward");
  EXPECT_EQ(j["render"]["samples"], 4);
  EXPECT_EQ(j["render"]["colour_space"], "raw");

  const std::string compact = SettingsJson(*scene.session, scene.copy, scene.alphaEdits, look, -1);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::ordered_json::parse(compact), j);

  // Read back into a new scene (one host at a time) and written again: the
  // same text.
  scene.session.reset();
  std::vector<vxcli::Edit> back;
  vxcli::PresetLook backLook;
  std::string error;
  ASSERT_TRUE(vxcli::ParsePresetJson(text, "kept", &back, &error, &backLook)) << error;
  const vximage::RenderLook resolved = vxcli::ResolveRenderLook({}, backLook);
  EXPECT_EQ(resolved.layout, look.layout);
  EXPECT_EQ(resolved.orientation, look.orientation);
  EXPECT_EQ(resolved.samples, look.samples);
  EXPECT_EQ(resolved.colourSpace, look.colourSpace);
  Scene again;
  Build(back, true, &again);
  EXPECT_EQ(SettingsJson(*again.session, again.copy, again.alphaEdits, resolved), text);
}

// Without the button the copy's edits come from the edits themselves; one
// that names no parameter is left out. Without a copy's edit, no block.
TEST(SettingsJson, CopysEditsWithoutTheButton) {
  Scene scene;
  Build({Set("gamma=2", true), Set("no_such=1", true)}, false, &scene);
  const nlohmann::json j =
      nlohmann::json::parse(SettingsJson(*scene.session, nullptr, scene.alphaEdits, {}));
  EXPECT_EQ(j["alpha"]["set"].size(), 1u);
  EXPECT_EQ(j["alpha"]["set"]["RINGS_GAMMA"], 2.0);
  EXPECT_FALSE(j["alpha"].contains("gradient"));
  EXPECT_EQ(j["render"]["layout"], "disc");
  EXPECT_EQ(j["render"]["samples"], 1);
  scene.session.reset();
  Scene plain;
  Build({}, false, &plain);
  const nlohmann::json p = nlohmann::json::parse(SettingsJson(*plain.session, nullptr, {}, {}));
  EXPECT_FALSE(p.contains("alpha"));
  EXPECT_EQ(p["gradient"].size(), 6u) << "the default gradient's knots";
}

}  // namespace
}  // namespace vxtool
