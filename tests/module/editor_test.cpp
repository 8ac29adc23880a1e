// The editor's enabling rules: modes, band switch, render engine and the
// shader's place in its material.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "placement.h"

namespace vxtest {

using namespace vxdoc;

namespace {

// Every shader parameter id and one id of the host's own.
std::vector<int32_t> QueriedIds() {
  // The loop walks the numeric range between two ids, so a parameter numbered outside it would not
  // be queried. The ids 0 and -1 stand for ids that belong to nobody.
  std::vector<int32_t> ids;
  for (int32_t id = RINGS_COLOR; id <= RINGS_SET_UP_ALPHA; ++id) ids.push_back(id);
  ids.push_back(1041);
  ids.push_back(0);
  ids.push_back(-1);
  return ids;
}

// As the id lists are equal when the loop starts, both lookups have data to dereference.
bool SameContainer(const VxContainer& a, const VxContainer& b) {
  if (a.Ids() != b.Ids()) return false;
  for (int32_t id : a.Ids())
    if (*a.GetData(id) != *b.GetData(id)) return false;
  return true;
}

using EditorTest = ModuleTest;

// Four colour modes, four gradient modes and the switch give 32 combinations, each on a fresh
// node. The modes include 2 and -1 beside 0 and 1, so that unusual values are covered too.
TEST_F(EditorTest, ModesDecideTheShaderParameters) {
  const int32_t modes[] = {0, 1, 2, -1};
  for (int32_t cm : modes) {
    for (int32_t gm : modes) {
      for (bool gen : {false, true}) {
        SCOPED_TRACE(testing::Message() << "CM " << cm << " GM " << gm << " GEN " << gen);
        VxNode* s = NewVelorix();
        SetInt(s, RINGS_COLOR_MODE, cm);
        SetInt(s, RINGS_GRADIENT_MODE, gm);
        SetBool(s, RINGS_GENERATE_BANDS, gen);
        const VxContainer before = s->Container();
        // The last three fields are the blocking engine, the colour channel and the alpha channel.
        // They are false because the new node has not been put into any material.
        const EditorState state{cm, gm, gen, false, false, false};
        for (int32_t id : QueriedIds())
          EXPECT_EQ(host.GetEnabling(s, id), ExpectedEnabled(id, state) ? 1 : 0) << id;
        EXPECT_TRUE(SameContainer(s->Container(), before)) << "the query changed the node";
      }
    }
  }
}

TEST_F(EditorTest, AbsentOrForeignModeValuesReadAsZero) {
  struct Case {
    const char* name;
    void (*edit)(VxNode*);
  } cases[] = {
      {"absent",
       [](VxNode* s) {
         s->Container().Remove(RINGS_COLOR_MODE);
         s->Container().Remove(RINGS_GRADIENT_MODE);
         s->Container().Remove(RINGS_GENERATE_BANDS);
       }},
      {"other types",
       [](VxNode* s) {
         // Each of these would read as 1 or true if the type were converted. The expected state
         // has zeros and false, so a value of another type must count as absent.
         SetFloat(s, RINGS_COLOR_MODE, 1.0);
         SetBool(s, RINGS_GRADIENT_MODE, true);
         SetInt(s, RINGS_GENERATE_BANDS, 1);
       }},
  };
  const EditorState state{0, 0, false, false, false, false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxNode* s = NewVelorix();
    c.edit(s);
    for (int32_t id : QueriedIds())
      EXPECT_EQ(host.GetEnabling(s, id), ExpectedEnabled(id, state) ? 1 : 0) << id;
  }
}

// The callback is called directly, because a description id with several levels has to be built by
// hand.
TEST_F(EditorTest, OnlyTheFirstLevelOfTheDescriptionIdDecides) {
  vxhost::ShaderNode* s = NewVelorixNode();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->Callbacks().GetEnabling, nullptr);
  // A new node has colour mode 1, gradient mode 1 and generated bands off.
  const EditorState defaults{1, 1, false, false, false, false};
  for (int32_t first : QueriedIds()) {
    for (int32_t depth = 1; depth <= VX_DESCID_MAX_DEPTH; ++depth) {
      VxDescId id{};
      id.depth = depth;
      for (int32_t level = 0; level < depth; ++level) {
        // Later levels name ids with the opposite answer where there is one.
        id.levels[level].id = level == 0 ? first : (level % 2 ? RINGS_COLOR : RINGS_INNER_RADIUS);
        id.levels[level].dtype = level == 0 ? 0 : 19;
        id.levels[level].creator = level;
      }
      EXPECT_EQ(s->Callbacks().GetEnabling(s->Data(), s, &id),
                ExpectedEnabled(first, defaults) ? 1 : 0)
          << first << " depth " << depth;
    }
  }
}

// ---- Channel placement and render engine ------------------------------------------

struct Engine {
  const char* name;
  void (*apply)(vxhost::Document&);
  // True if this engine setting switches the material items off. It is combined with the subject's
  // place, as a node outside the document is not affected.
  bool blocks;  // for a node inside the document
};

// No settings, engine 0 and engine 1023342 leave the items on; the other ids given block them. In
// the last two entries a blocking id is first set and then removed or replaced by a float, so it
// reads as 0 and does not block.
const Engine kEngines[] = {
    {"NoRenderSettings", [](vxhost::Document& d) { d.RemoveRenderSettings(); }, false},
    {"Engine0", [](vxhost::Document& d) { d.SetRenderSettings(0); }, false},
    {"Engine1023342", [](vxhost::Document& d) { d.SetRenderSettings(1023342); }, false},
    {"Engine1037639", [](vxhost::Document& d) { d.SetRenderSettings(1037639); }, true},
    {"Engine1", [](vxhost::Document& d) { d.SetRenderSettings(1); }, true},
    {"EngineMinusOne", [](vxhost::Document& d) { d.SetRenderSettings(-1); }, true},
    {"EngineIdAbsent",
     [](vxhost::Document& d) { d.SetRenderSettings(1037639)->Container().Remove(5300); }, false},
    {"EngineIdOfAnotherType",
     [](vxhost::Document& d) { d.SetRenderSettings(1037639)->Container().SetFloat(5300, 7.0); },
     false},
};

class PlacementEditorTest : public ModuleTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementEditorTest, MaterialItemsFollowChannelAndEngine) {
  const SceneKit kit{host, *doc, [](vxhost::Document& d) { return d.NewShader(kVelorixId); }};
  const Scene scene = GetParam().build(kit);
  ASSERT_NE(scene.subject, nullptr);
  // Read once before the loop, since the engine changes below touch the render settings and not
  // the subject's place.
  const bool inDocument = scene.subject->GetDocument() != nullptr;
  for (const Engine& engine : kEngines) {
    SCOPED_TRACE(engine.name);
    engine.apply(*doc);
    for (int32_t gen : {0, 1}) {
      SetBool(scene.subject, RINGS_GENERATE_BANDS, gen != 0);
      // The gradient mode is switched against the band switch: mode 1 with bands off, mode 0 with
      // bands on. The expected state below repeats the same pairing and takes the colour mode as
      // its default of 1.
      SetInt(scene.subject, RINGS_GRADIENT_MODE, gen ? 0 : 1);
      const EditorState state{
          1, gen ? 0 : 1, gen != 0, inDocument && engine.blocks, scene.inColour, scene.inAlpha};
      for (int32_t id : QueriedIds())
        EXPECT_EQ(host.GetEnabling(scene.subject, id), ExpectedEnabled(id, state) ? 1 : 0) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Module, PlacementEditorTest, ::testing::ValuesIn(Placements()),
                         [](const ::testing::TestParamInfo<Placement>& p) {
                           // The placement's name becomes part of the test name, so a failure
                           // shows which scene it came from.
                           return PlacementName(p.param);
                         });

}  // namespace
}  // namespace vxtest
