// Creation and destruction of shader objects, and the defaults a new node
// receives.
#include <gtest/gtest.h>

#include <vector>

#include "module_fixture.h"

namespace vxtest {

using namespace vxdoc;

namespace {

using DefaultsTest = ModuleTest;

TEST_F(DefaultsTest, AllocationFailureGivesNoNodeData) {
  const vxhost::MemoryStats before = host.Memory();
  host.FailAllocation(1);
  // A failed allocation must surface as no node at all, not as a node without data.
  EXPECT_EQ(doc->NewShader(kVelorixId), nullptr);
  const vxhost::MemoryStats after = host.Memory();
  EXPECT_EQ(after.failedAllocations, before.failedAllocations + 1);
  // The count of live blocks is unchanged, so the failed creation left nothing behind.
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  // The fault was one allocation: the next creation works.
  EXPECT_NE(doc->NewShader(kVelorixId), nullptr);
}

TEST_F(DefaultsTest, ObjectsLiveInHostStorageAndGoBackThroughFree) {
  std::vector<VxNode*> nodes;
  for (int i = 0; i < 4; ++i) {
    nodes.push_back(NewVelorix());
    ASSERT_NE(nodes.back(), nullptr);
    // Each object takes exactly one host block: after the third node, with i at 2, the count is
    // the baseline plus 3.
    EXPECT_EQ(host.Memory().liveBlocks, baselineBlocks + i + 1);
  }
  // Band lists of a prepared object go back with it too.
  for (VxNode* node : nodes) EXPECT_EQ(Prepare(host, node), VX_INITRENDER_OK);
  // Preparing allocates beyond the four objects. Without this check the final comparison could
  // pass with no band lists ever having been made.
  EXPECT_GT(host.Memory().liveBlocks, baselineBlocks + 4);
  for (VxNode* node : nodes) EXPECT_TRUE(doc->Destroy(node));
  EXPECT_EQ(host.Memory().liveBlocks, baselineBlocks);
}

// The accessor of each type on an id of another type answers the fallback
// it was given.
void ExpectOnlyTypedRead(const VxContainer& bc, int32_t id, ParamType type) {
  // The fallbacks are unusual values, so that an answer equal to one of them can hardly be a
  // stored value that was converted.
  const double fFallback = -777.25;
  const int32_t iFallback = -777;
  const VxVector vFallback{-7, -7, -7};
  if (type != ParamType::kFloat) {
    EXPECT_EQ(bc.GetFloat(id, fFallback), fFallback);
  }
  if (type != ParamType::kInt32) {
    EXPECT_EQ(bc.GetInt32(id, iFallback), iFallback);
  }
  if (type != ParamType::kBool) {
    // A bool has only two values, so a single fallback could match a converted value by chance.
    // Asking with both shows that the answer follows the fallback.
    EXPECT_TRUE(bc.GetBool(id, true));
    EXPECT_FALSE(bc.GetBool(id, false));
  }
  if (type != ParamType::kColour) {
    const VxVector v = bc.GetVector(id, vFallback);
    EXPECT_EQ(v.x, vFallback.x);
    EXPECT_EQ(v.y, vFallback.y);
    EXPECT_EQ(v.z, vFallback.z);
  }
  if (type != ParamType::kGradient) {
    EXPECT_EQ(bc.GetGradient(id), nullptr);
  }
}

// Maps the table's parameter type to the type the container reports. A button stores nothing, so
// its id reports the type of an absent entry.
int32_t StoredType(ParamType type) {
  switch (type) {
    case ParamType::kFloat:
      return VX_DA_FLOAT;
    case ParamType::kInt32:
      return VX_DA_INT32;
    case ParamType::kBool:
      return VX_DA_BOOL;
    case ParamType::kColour:
      return VX_DA_VECTOR;
    case ParamType::kGradient:
      return VX_CUSTOMDATA_GRADIENT;
    case ParamType::kButton:
      return VX_DA_NIL;
  }
  return -1;
}

void ExpectDefaultGradient(const VxGradient* g) {
  // The null and count checks are ASSERTs because the loop below reads through the pointer and by
  // index.
  ASSERT_NE(g, nullptr);
  const std::vector<VxGradientKnot> want = DefaultGradientKnots();
  ASSERT_EQ(g->KnotCount(), static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    VxGradientKnot k{};
    ASSERT_TRUE(g->GetKnot(static_cast<int32_t>(i), &k));
    EXPECT_EQ(k.position, want[i].position);
    EXPECT_EQ(k.color.x, want[i].color.x);
    EXPECT_EQ(k.color.y, want[i].color.y);
    EXPECT_EQ(k.color.z, want[i].color.z);
    EXPECT_EQ(k.brightness, 1.0);
    EXPECT_EQ(k.bias, 0.5);
    EXPECT_EQ(k.index, 0);
    EXPECT_EQ(k.interpolation, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT);
  }
  // The setting must be stored, not merely read as 0; the fallback of -1 in the next line tells
  // the two apart as well.
  EXPECT_TRUE(g->HasSetting(1002));
  EXPECT_EQ(g->GetInt32(1002, -1), 0);
}

void ExpectDefaults(const VxContainer& bc) {
  for (const ParamRow& row : ParamTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bc.TypeOf(row.id), StoredType(row.type));
    switch (row.type) {
      case ParamType::kFloat:
        EXPECT_EQ(bc.GetFloat(row.id, -1.0), row.value.x);
        break;
      case ParamType::kInt32:
        // The table keeps every value as a vector, with single numbers in x, hence the cast for
        // integers and the comparison with 0.0 for bools.
        EXPECT_EQ(bc.GetInt32(row.id, -1), static_cast<int32_t>(row.value.x));
        break;
      case ParamType::kBool:
        // The fallback is the opposite of the expected value. If true is expected, a missing entry
        // answers false and the check fails.
        EXPECT_EQ(bc.GetBool(row.id, row.value.x == 0.0), row.value.x != 0.0);
        break;
      case ParamType::kColour: {
        const VxVector v = bc.GetVector(row.id, VxVector{-1, -1, -1});
        EXPECT_EQ(v.x, row.value.x);
        EXPECT_EQ(v.y, row.value.y);
        EXPECT_EQ(v.z, row.value.z);
        break;
      }
      case ParamType::kGradient:
        ExpectDefaultGradient(bc.GetGradient(row.id));
        break;
      case ParamType::kButton:
        EXPECT_FALSE(bc.Has(row.id)) << "a button stores nothing";
        break;
    }
    ExpectOnlyTypedRead(bc, row.id, row.type);
  }
  // Nothing else is written (10018 is no parameter).
  EXPECT_FALSE(bc.Has(10018));
  // One less than the table, for the button, which has a row but no entry. An entry outside the
  // table would raise the size and fail here.
  EXPECT_EQ(bc.Size(), ParamTable().size() - 1);
}

TEST_F(DefaultsTest, SetDefaultsWritesEveryParameterWithItsType) {
  vxhost::ShaderNode* node = NewVelorixNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->InitResult(), 1);
  ExpectDefaults(node->Container());
}

TEST_F(DefaultsTest, GradientAllocationFailureLeavesTheGradientEmpty) {
  // Set before the node is created, since the defaults are written during creation.
  host.Faults().failGradientAlloc = true;
  vxhost::ShaderNode* node = NewVelorixNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->InitResult(), 1);
  const VxContainer& bc = node->Container();
  EXPECT_FALSE(bc.Has(RINGS_GRADIENT));
  // These two parameters still have their defaults, so the failed gradient did not cut the
  // initialisation short, and it still answers 1.
  EXPECT_EQ(bc.GetFloat(RINGS_NOISE_OCTAVES, -1.0), 8.0);
  EXPECT_EQ(bc.GetInt32(RINGS_BAND_SEED, -1), 1234);
  // Two rows have no entry here: the button, as always, and the gradient that could not be
  // allocated.
  EXPECT_EQ(bc.Size(), ParamTable().size() - 2);
}

TEST_F(DefaultsTest, SetDefaultsAgainOverwritesEdits) {
  vxhost::ShaderNode* node = NewVelorixNode();
  ASSERT_NE(node, nullptr);
  // A reference, so the edits below change the node itself. They cover each stored type, and
  // RunInit must undo them all.
  VxContainer& bc = node->Container();
  bc.SetFloat(RINGS_INNER_RADIUS, 0.4);
  bc.SetVector(RINGS_COLOR, VxVector{1, 0, 0});
  bc.SetBool(RINGS_WRAP, false);
  bc.SetInt32(RINGS_BAND_COUNT, 3);
  bc.SetInt32(RINGS_NOISE_OCTAVES, 4);  // a value of the wrong type is replaced too
  bc.SetGradient(RINGS_GRADIENT, MakeGradient(GreyRampKnots()));
  ASSERT_EQ(node->RunInit(), 1);
  ExpectDefaults(node->Container());
}

TEST_F(DefaultsTest, NodeCreatedWithoutInitHoldsNothing) {
  // The argument false skips initialisation. The empty container shows that the defaults come from
  // that step and not from creating the node.
  vxhost::ShaderNode* node = NewVelorixNode(false);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Container().Size(), 0u);
}

}  // namespace
}  // namespace vxtest
