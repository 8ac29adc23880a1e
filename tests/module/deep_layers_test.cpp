// Layer shaders nested deeply, and layer shaders that link in a cycle,
// through the real module: the channel test behind the editor's two
// material items, the material flag write and the alpha command must see a
// shader at any depth, and end on a cycle.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace vxtest {

using namespace vxdoc;

namespace {

using vxhost::LayerShader;
using vxhost::Material;

enum class Where { kColour, kAlpha };

struct DeepCase {
  std::string name;
  Where where;
  int depth;   // layer shaders between the channel and the subject
  bool cycle;  // the outermost layer shader links back to itself first
};

void PrintTo(const DeepCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DeepCase> DeepCases() {
  std::vector<DeepCase> cases;
  for (const int depth : {1, 63, 64, 65, 10000}) {
    cases.push_back({"ColourDepth" + std::to_string(depth), Where::kColour, depth, false});
    cases.push_back({"AlphaDepth" + std::to_string(depth), Where::kAlpha, depth, false});
  }
  cases.push_back({"ColourCycle", Where::kColour, 3, true});
  cases.push_back({"AlphaCycle", Where::kAlpha, 3, true});
  return cases;
}

class DeepLayersTest : public ModuleTest, public ::testing::WithParamInterface<DeepCase> {
 protected:
  // subject inside `depth` nested layer shaders in the channel. With
  // cycle, the outermost layer shader's first layer holds a layer shader
  // whose only layer links back to the outermost one, and the innermost
  // also links back to the outermost before holding the subject.
  void Build(const DeepCase& c) {
    mat = doc->NewMaterial();
    subject = NewVelorix();
    LayerShader* outer = doc->NewLayerShader();
    LayerShader* current = outer;
    if (c.cycle) {
      LayerShader* loop = doc->NewLayerShader();
      loop->AddLayer(VX_LAYER_KIND_SHADER)->params.SetLink(VX_LAYER_PARAM_LINK, outer);
      ASSERT_NE(outer->AddShaderLayer(loop), nullptr);
    }
    for (int i = 1; i < c.depth; ++i) {
      LayerShader* inner = doc->NewLayerShader();
      ASSERT_NE(current->AddShaderLayer(inner), nullptr);
      current = inner;
    }
    if (c.cycle)
      current->AddLayer(VX_LAYER_KIND_SHADER)->params.SetLink(VX_LAYER_PARAM_LINK, outer);
    ASSERT_NE(current->AddShaderLayer(subject), nullptr);
    const int32_t channel = c.where == Where::kColour ? VX_CHANNEL_COLOR : VX_CHANNEL_ALPHA;
    ASSERT_TRUE(mat->SetChannelShader(channel, outer));
    ASSERT_EQ(subject->GetOwner(), mat);
  }

  size_t FlagWrites() const {
    size_t n = 0;
    for (const vxhost::ParameterWrite& w : mat->ParameterWrites()) n += w.id == 2004 ? 1 : 0;
    return n;
  }

  Material* mat = nullptr;
  VxNode* subject = nullptr;
};

TEST_P(DeepLayersTest, ChannelTestEditorFlagAndCommandSeeEveryDepth) {
  const DeepCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Build(c));
  const bool colour = c.where == Where::kColour;

  // The enabling rules: the material flag follows the colour channel, the
  // button is off while the alpha channel holds the shader.
  EXPECT_EQ(host.GetEnabling(subject, RINGS_MATERIAL_FLAG), colour ? 1 : 0);
  EXPECT_EQ(host.GetEnabling(subject, RINGS_SET_UP_ALPHA), colour ? 1 : 0);

  // The material flag write.
  SetBool(subject, RINGS_MATERIAL_FLAG, false);
  ASSERT_EQ(Prepare(host, subject), VX_INITRENDER_OK);
  EXPECT_EQ(FlagWrites(), colour ? 1u : 0u);
  if (colour) {
    EXPECT_EQ(mat->Container().GetInt32(2004, -1), 1);
  }

  // The alpha command: a copy beside a colour-channel shader; nothing at
  // all when the alpha channel's tree holds the shader (replacing it would
  // destroy the shader the command runs on).
  VxNode* alphaBefore = mat->ChannelShader(VX_CHANNEL_ALPHA);
  const uint64_t linkBefore = mat->Container().GetLinkUid(8007);
  const uint64_t subjectUid = subject->Uid();
  EXPECT_EQ(host.PressButton(subject, RINGS_SET_UP_ALPHA), 1);
  ASSERT_EQ(host.FindNode(subjectUid), subject) << "the command destroyed its own shader";
  VxNode* alphaAfter = mat->ChannelShader(VX_CHANNEL_ALPHA);
  if (colour) {
    ASSERT_NE(alphaAfter, nullptr);
    EXPECT_NE(alphaAfter, subject);
    EXPECT_EQ(alphaAfter->Type(), kVelorixId);
    EXPECT_EQ(host.GetEnabling(alphaAfter, RINGS_SET_UP_ALPHA), 0)
        << "the copy sits in the alpha channel";
  } else {
    EXPECT_EQ(alphaAfter, alphaBefore);
    EXPECT_EQ(subject->GetOwner(), mat);
    EXPECT_EQ(mat->Container().GetLinkUid(8007), linkBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Module, DeepLayersTest, ::testing::ValuesIn(DeepCases()),
                         [](const ::testing::TestParamInfo<DeepCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vxtest
