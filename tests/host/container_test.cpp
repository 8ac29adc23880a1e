// Settings containers and data values, through the C++ accessors and the Bc
// and Gd service tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vxhost/host.h"
#include "vxhost/values.h"

namespace {

// What a container answers for one id, read with every accessor.
struct Reading {
  double f;
  int32_t i;
  int32_t b;
  VxVector v;
  bool hasData;
};

// Every default differs from the values the typing test stores: -1.5 against 3.25, -2 against 42,
// true against a stored false, (-7, -8, -9) against (0.25, 0.5, 0.75). A reading therefore shows
// by itself whether the getter found its value or fell back.
Reading ReadAll(const t_C4DOS_Bc* bc, const VxContainer* c, int32_t id) {
  Reading r{};
  const VxVector def{-7.0, -8.0, -9.0};
  r.f = bc->GetFloat(c, id, -1.5);
  r.i = bc->GetInt32(c, id, -2);
  r.b = bc->GetBool(c, id, 1);  // default true, so a stored false shows
  bc->GetVector(c, id, &def, &r.v);
  // GetData takes no default and is not tied to a type, so a non-null answer means that some value
  // is stored under the id.
  r.hasData = bc->GetData(c, id) != nullptr;
  return r;
}

enum class Stored { kFloat, kInt32, kBool, kVector, kNone };

struct TypeCase {
  const char* name;
  Stored stored;
  // What TypeOf must report afterwards; VX_DA_NIL stands for an id that was never set.
  int32_t expectedType;
};

class ContainerTyping : public ::testing::TestWithParam<TypeCase> {};

// Each id holds one value of one type: the getter of that type answers the
// value, every other getter its default.
TEST_P(ContainerTyping, OnlyTheStoredTypeAnswers) {
  vxhost::Host host;
  const t_C4DOS_Bc* bc = host.Binding().bc;
  VxContainer c;
  const int32_t id = 10001;
  const VxVector vec{0.25, 0.5, 0.75};
  switch (GetParam().stored) {
    case Stored::kFloat:
      // The setters answer 1 on success. ASSERT ends the test here on a refusal, since the
      // readings below would then say nothing about typing.
      ASSERT_EQ(bc->SetFloat(&c, id, 3.25), 1);
      break;
    case Stored::kInt32:
      ASSERT_EQ(bc->SetInt32(&c, id, 42), 1);
      break;
    case Stored::kBool:
      // Stores false because ReadAll passes true as the default; a stored true would look the same
      // as an absent id.
      ASSERT_EQ(bc->SetBool(&c, id, 0), 1);
      break;
    case Stored::kVector:
      ASSERT_EQ(bc->SetVector(&c, id, &vec), 1);
      break;
    case Stored::kNone:
      break;
  }
  const Reading r = ReadAll(bc, &c, id);
  const Stored s = GetParam().stored;
  // For the Int32 case, for example, this block expects -1.5, 42, 1 and (-7, -8, -9): only the
  // second reading leaves its default.
  EXPECT_EQ(r.f, s == Stored::kFloat ? 3.25 : -1.5);
  EXPECT_EQ(r.i, s == Stored::kInt32 ? 42 : -2);
  EXPECT_EQ(r.b, s == Stored::kBool ? 0 : 1);
  const VxVector want = s == Stored::kVector ? vec : VxVector{-7.0, -8.0, -9.0};
  EXPECT_EQ(r.v.x, want.x);
  EXPECT_EQ(r.v.y, want.y);
  EXPECT_EQ(r.v.z, want.z);
  EXPECT_EQ(r.hasData, s != Stored::kNone);
  // TypeOf and Has are asked on the container itself, so what was written through the table is
  // also checked from the C++ side.
  EXPECT_EQ(c.TypeOf(id), GetParam().expectedType);
  EXPECT_EQ(c.Has(id), s != Stored::kNone);
}

// The lambda turns each case's name into the test name's suffix, so the names must stay unique and
// hold only characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Types, ContainerTyping,
                         ::testing::Values(TypeCase{"Float", Stored::kFloat, VX_DA_FLOAT},
                                           TypeCase{"Int32", Stored::kInt32, VX_DA_INT32},
                                           TypeCase{"Bool", Stored::kBool, VX_DA_BOOL},
                                           TypeCase{"Vector", Stored::kVector, VX_DA_VECTOR},
                                           TypeCase{"Absent", Stored::kNone, VX_DA_NIL}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return i.param.name; });

// One id is one slot: a setter of another type takes the slot over instead of adding a second
// entry beside it.
TEST(Container, SetterReplacesTheFormerTypeAndValue) {
  VxContainer c;
  c.SetFloat(5, 1.0);
  c.SetInt32(5, 9);
  EXPECT_EQ(c.TypeOf(5), VX_DA_INT32);
  // Nothing is converted between types. The 1.0 is gone and the stored 9 is not read as 9.0, so
  // the default comes back.
  EXPECT_EQ(c.GetFloat(5, -1.0), -1.0);
  EXPECT_EQ(c.GetInt32(5), 9);
  c.SetBool(5, true);
  EXPECT_EQ(c.GetInt32(5, -3), -3);
  EXPECT_TRUE(c.GetBool(5));
  // Three stores under id 5 leave a single entry.
  EXPECT_EQ(c.Size(), 1u);
}

// With a null container the getters hand back the caller's default and the setters answer 0, so
// callers can tell a refused store from a successful one.
TEST(Container, NullContainerAnswersDefaultsThroughTheTable) {
  vxhost::Host host;
  const t_C4DOS_Bc* bc = host.Binding().bc;
  EXPECT_EQ(bc->GetFloat(nullptr, 1, 2.5), 2.5);
  EXPECT_EQ(bc->GetInt32(nullptr, 1, 4), 4);
  EXPECT_EQ(bc->GetBool(nullptr, 1, 1), 1);
  EXPECT_EQ(bc->GetData(nullptr, 1), nullptr);
  EXPECT_EQ(bc->SetFloat(nullptr, 1, 1.0), 0);
  EXPECT_EQ(bc->SetData(nullptr, 1, nullptr), 0);
  VxContainer c;
  // The container is valid from here on and only the value is null. Both stores must be refused
  // without leaving an empty entry, which the Has check confirms.
  EXPECT_EQ(bc->SetVector(&c, 1, nullptr), 0);
  EXPECT_EQ(bc->SetData(&c, 1, nullptr), 0);
  EXPECT_FALSE(c.Has(1));
  // A null default vector reads as zero.
  VxVector out{1, 1, 1};
  // The vector starts at ones, so a call that merely left it untouched would fail the checks
  // below.
  bc->GetVector(&c, 1, nullptr, &out);
  EXPECT_EQ(out.x, 0.0);
  EXPECT_EQ(out.z, 0.0);
}

TEST(Container, GetBoolAnswersZeroOrOne) {
  vxhost::Host host;
  const t_C4DOS_Bc* bc = host.Binding().bc;
  VxContainer c;
  // Any non-zero input counts as true: 17 goes in and 1 comes out.
  bc->SetBool(&c, 3, 17);
  EXPECT_EQ(bc->GetBool(&c, 3, 0), 1);
  EXPECT_EQ(bc->GetBool(&c, 4, 5), 1);  // an absent id: the default, as 0/1
}

// Builds a linear gradient from the given red at 0 to blue at 1. Callers vary only firstRed, which
// gives gradients of the same shape that differ in a single number.
VxGradient TwoKnots(double firstRed) {
  VxGradient g;
  g.SetInt32(1002, 0);
  VxGradientKnot k{};
  k.color = VxVector{firstRed, 0.0, 0.0};
  k.brightness = 1.0;
  k.position = 0.0;
  k.bias = 0.5;
  k.interpolation = VX_GRADIENT_INTERPOLATION_LINEAR;
  g.InsertKnot(k);
  // The same knot variable is used again, so brightness, bias and interpolation carry over and
  // only colour and position change.
  k.color = VxVector{0.0, 0.0, 1.0};
  k.position = 1.0;
  g.InsertKnot(k);
  return g;
}

// Storing a gradient copies it; copying a container copies it again, so
// edits on one side never reach the other.
TEST(Container, GradientsAreDeepCopied) {
  vxhost::Host host;
  const t_C4DOS_Gd* gd = host.Binding().gd;
  const t_C4DOS_Bc* bc = host.Binding().bc;

  VxGradient original = TwoKnots(1.0);
  VxData* value = gd->Alloc();
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(gd->SetCustomData(value, VX_CUSTOMDATA_GRADIENT, &original), 1);
  VxContainer a;
  ASSERT_EQ(bc->SetData(&a, 10006, value), 1);
  // Freed before the container is read, so the checks below pass only if SetData took a copy of
  // its own.
  gd->Free(value);

  // The value held its own copy: changing the original changes nothing.
  original.ClearKnots();
  const VxGradient* stored = a.GetGradient(10006);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->KnotCount(), 2);
  EXPECT_EQ(a.TypeOf(10006), VX_CUSTOMDATA_GRADIENT);

  VxContainer b = a;
  VxGradientKnot extra{};
  extra.position = 0.5;
  extra.brightness = 1.0;
  // Only b gets a third knot. The counts 2 and 3 and the differing addresses show that the two
  // containers share no gradient.
  b.MutableGradient(10006)->InsertKnot(extra);
  EXPECT_EQ(a.GetGradient(10006)->KnotCount(), 2);
  EXPECT_EQ(b.GetGradient(10006)->KnotCount(), 3);
  EXPECT_NE(a.GetGradient(10006), b.GetGradient(10006));

  // Through the Gd table the stored value hands out its own gradient.
  const VxData* held = bc->GetData(&a, 10006);
  EXPECT_EQ(gd->GetType(held), VX_CUSTOMDATA_GRADIENT);
  EXPECT_EQ(gd->GetCustomData(held, VX_CUSTOMDATA_GRADIENT), a.GetGradient(10006));
  // Asking for a kind other than the stored one gives null, never the gradient under a wrong type.
  EXPECT_EQ(gd->GetCustomData(held, 12345), nullptr);
}

TEST(DataValue, TypesAndTableAccess) {
  vxhost::Host host;
  const t_C4DOS_Gd* gd = host.Binding().gd;
  VxData* d = gd->Alloc();
  ASSERT_NE(d, nullptr);
  // A new value has no type yet, and reading a gradient or a link from it answers null.
  EXPECT_EQ(gd->GetType(d), VX_DA_NIL);
  EXPECT_EQ(gd->GetCustomData(d, VX_CUSTOMDATA_GRADIENT), nullptr);
  EXPECT_EQ(gd->GetLink(d), nullptr);
  EXPECT_EQ(gd->SetInt32(d, 12), 1);
  EXPECT_EQ(gd->GetType(d), VX_DA_INT32);
  EXPECT_EQ(d->GetInt32(), 12);
  // Unknown custom kind or null data: refused, value unchanged.
  VxGradient g;
  EXPECT_EQ(gd->SetCustomData(d, 4242, &g), 0);
  EXPECT_EQ(gd->SetCustomData(d, VX_CUSTOMDATA_GRADIENT, nullptr), 0);
  EXPECT_EQ(gd->GetType(d), VX_DA_INT32);
  gd->Free(d);
  gd->Free(nullptr);  // ignored
  EXPECT_EQ(gd->GetType(nullptr), VX_DA_NIL);
  EXPECT_EQ(gd->SetInt32(nullptr, 1), 0);
}

// Holds one value of each kind and compares all 42 ordered pairs of different entries, so
// inequality is tried in both directions. Each copy must equal its source.
TEST(DataValue, CopyAndEquality) {
  const std::vector<VxData> values = {
      VxData(),
      VxData::Float(0.5),
      VxData::Int32(3),
      VxData::Bool(true),
      VxData::Vector(VxVector{1, 2, 3}),
      VxData::String("ring"),
      VxData::Gradient(TwoKnots(0.5)),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const VxData copy = values[i];
    EXPECT_EQ(copy, values[i]) << i;
    for (size_t j = 0; j < values.size(); ++j) {
      if (i != j) {
        EXPECT_NE(values[i], values[j]) << i << " vs " << j;
      }
    }
  }
  // Same type, same knot count, and only the first red differs, 0.5 against 0.25: equality has to
  // look inside the knots.
  EXPECT_NE(VxData::Gradient(TwoKnots(0.5)), VxData::Gradient(TwoKnots(0.25)));
}

TEST(DataValue, FailDataAllocFault) {
  vxhost::Host host;
  host.Faults().failDataAlloc = true;
  EXPECT_EQ(host.Binding().gd->Alloc(), nullptr);
  // The fault stays armed until it is cleared; after Reset the same call must succeed.
  host.Faults().Reset();
  VxData* d = host.Binding().gd->Alloc();
  EXPECT_NE(d, nullptr);
  host.Binding().gd->Free(d);
}

// A value may be stored under the id it was read from.
TEST(Container, SetDataWithItsOwnValue) {
  vxhost::Host host;
  const t_C4DOS_Bc* bc = host.Binding().bc;
  VxContainer c;
  c.SetGradient(7, TwoKnots(1.0));
  // The source pointer refers to the very entry being replaced. Clearing the entry before copying
  // the value would destroy the source, and the two knots expected below would be lost.
  ASSERT_EQ(bc->SetData(&c, 7, bc->GetData(&c, 7)), 1);
  ASSERT_NE(c.GetGradient(7), nullptr);
  EXPECT_EQ(c.GetGradient(7)->KnotCount(), 2);
}

}  // namespace
