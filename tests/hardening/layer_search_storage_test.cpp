// The layer search through deeply nested layer shaders when the host gives
// no storage for the search (or no data value to read a layer into): the
// search cannot finish, and every user of it takes the answer that changes
// nothing. The button is greyed out and does nothing, the material flag is
// greyed out and not written. With the storage back, the same scene gets
// the full answers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hardening_fixture.h"

namespace vxharden {

using namespace vxdoc;

namespace {

struct StorageFault {
  const char* name;
  void (*apply)(vxhost::Host& host);
};

const StorageFault kFaults[] = {
    {"NoHostStorage", [](vxhost::Host& h) { h.FailAllAllocations(true); }},
    {"SmallBlocksOnly", [](vxhost::Host& h) { h.SetAllocationLimit(256); }},
    {"NoDataValue", [](vxhost::Host& h) { h.Faults().failDataAlloc = true; }},
};

void ClearFaults(vxhost::Host& host) {
  host.ClearAllocationFaults();
  host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);
  host.Faults().failDataAlloc = false;
}

struct SearchCase {
  const char* scene;
  bool alpha;  // the nest sits in the alpha channel (else in the colour channel)
  const StorageFault* fault;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.scene << c.fault->name;
}

class LayerSearchStorageTest : public ModuleFixture,
                               public ::testing::WithParamInterface<SearchCase> {
 protected:
  // The subject 200 layer shaders deep: more than the search keeps in its
  // own storage.
  void Build(bool alpha) {
    material = doc->NewMaterial();
    subject = NewShader(Settings());
    ASSERT_NE(subject, nullptr);
    vxhost::LayerShader* outer = doc->NewLayerShader();
    vxhost::LayerShader* current = outer;
    for (int i = 1; i < 200; ++i) {
      vxhost::LayerShader* inner = doc->NewLayerShader();
      ASSERT_NE(current->AddShaderLayer(inner), nullptr);
      current = inner;
    }
    ASSERT_NE(current->AddShaderLayer(subject), nullptr);
    ASSERT_TRUE(material->SetChannelShader(alpha ? VX_CHANNEL_ALPHA : VX_CHANNEL_COLOR, outer));
  }
  size_t FlagWrites() const {
    size_t n = 0;
    for (const vxhost::ParameterWrite& w : material->ParameterWrites()) n += w.id == 2004 ? 1 : 0;
    return n;
  }

  vxhost::Material* material = nullptr;
  VxNode* subject = nullptr;
};

TEST_P(LayerSearchStorageTest, AnUnfinishedSearchChangesNothing) {
  const SearchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Build(c.alpha));
  VxNode* alphaBefore = material->ChannelShader(VX_CHANNEL_ALPHA);
  const uint64_t subjectUid = subject->Uid();

  c.fault->apply(host);
  const int32_t flagItem = host.GetEnabling(subject, RINGS_MATERIAL_FLAG);
  const int32_t button = host.GetEnabling(subject, RINGS_SET_UP_ALPHA);
  std::vector<double> rgb;
  const int32_t prepared = host.RenderTexture(subject, 2, 2, 1, &rgb);
  const size_t writes = FlagWrites();
  const int32_t pressed = c.alpha ? host.PressButton(subject, RINGS_SET_UP_ALPHA) : 1;
  ClearFaults(host);

  EXPECT_EQ(flagItem, 0);
  EXPECT_EQ(prepared, VX_INITRENDER_OK);
  EXPECT_EQ(writes, 0u);
  EXPECT_EQ(pressed, 1);
  if (c.alpha) {
    EXPECT_EQ(button, 0);
    ASSERT_EQ(host.FindNode(subjectUid), subject);
    EXPECT_EQ(material->ChannelShader(VX_CHANNEL_ALPHA), alphaBefore);
    EXPECT_EQ(subject->GetOwner(), material);
  } else {
    EXPECT_EQ(button, 1) << "the alpha channel is empty and needs no search";
  }

  // The same scene with the storage back.
  EXPECT_EQ(host.GetEnabling(subject, RINGS_MATERIAL_FLAG), c.alpha ? 0 : 1);
  EXPECT_EQ(host.GetEnabling(subject, RINGS_SET_UP_ALPHA), c.alpha ? 0 : 1);
  EXPECT_EQ(host.RenderTexture(subject, 2, 2, 1, &rgb), VX_INITRENDER_OK);
  EXPECT_EQ(FlagWrites(), c.alpha ? 0u : 1u);
}

std::vector<SearchCase> Cases() {
  std::vector<SearchCase> out;
  for (const StorageFault& f : kFaults) {
    out.push_back({"Alpha", true, &f});
    out.push_back({"Colour", false, &f});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Module, LayerSearchStorageTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SearchCase>& p) {
                           return std::string(p.param.scene) + p.param.fault->name;
                         });

}  // namespace
}  // namespace vxharden
