// The alpha-channel command behind the button RINGS_SET_UP_ALPHA, and the shader's
// message handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "placement.h"
#include "velorix_private.h"

namespace vxtest {

using namespace vxdoc;

namespace {

// Parenthesis-free on purpose of use: this is the exact flag value expected of an update, so one
// with only one of the two flags fails the comparison in ExpectNotified.
constexpr int32_t kBothUpdates = VX_UPDATE_PREVIEW | VX_UPDATE_RENDER;

// The id lists are compared first. Once they are equal, b is known to hold each id of a, so the
// loop can dereference the data of both sides.
bool SameContainer(const VxContainer& a, const VxContainer& b) {
  if (a.Ids() != b.Ids()) return false;
  for (int32_t id : a.Ids())
    if (*a.GetData(id) != *b.GetData(id)) return false;
  return true;
}

// What a material and the host looked like before a command.
struct Snapshot {
  // Held as a value, since ExpectUnchanged later compares it with the material's live container.
  VxContainer container;
  std::vector<VxNode*> shaders;
  size_t messages = 0;
  size_t updates = 0;
  int32_t events = 0;
};

// A null material is allowed, because some placements have none. The snapshot then keeps its zero
// counts and empty lists, and only the host's event count is taken.
Snapshot Take(const vxhost::Host& host, const vxhost::Material* m) {
  Snapshot s;
  if (m != nullptr) {
    s.container = m->Container();
    s.shaders = m->Shaders();
    s.messages = m->Messages().size();
    s.updates = m->Updates().size();
  }
  s.events = host.EventCount();
  return s;
}

// Needs the same material that was given to Take. Records are compared by count, so entries made
// before the snapshot do no harm, while one more message, update or event fails.
void ExpectUnchanged(const vxhost::Host& host, const vxhost::Material* m, const Snapshot& before) {
  EXPECT_EQ(host.EventCount(), before.events);
  if (m == nullptr) return;
  EXPECT_TRUE(SameContainer(m->Container(), before.container));
  EXPECT_EQ(m->Shaders(), before.shaders);
  EXPECT_EQ(m->Messages().size(), before.messages);
  EXPECT_EQ(m->Updates().size(), before.updates);
}

// The material received `n` change messages, `n` updates with both flags
// and the host `n` change events with flags 0, and nothing else.
void ExpectNotified(const vxhost::Host& host, const vxhost::Material* m, int32_t n) {
  // The count by type and the total must both be n, which leaves no room for a message of another
  // type. The ASSERT lines below end only this helper, not the test that called it.
  EXPECT_EQ(m->MessageCount(VX_MSG_UPDATE), n);
  EXPECT_EQ(m->Messages().size(), static_cast<size_t>(n));
  ASSERT_EQ(m->Updates().size(), static_cast<size_t>(n));
  for (int32_t flags : m->Updates()) EXPECT_EQ(flags, kBothUpdates);
  ASSERT_EQ(host.EventCount(), n);
  for (int32_t flags : host.Events()) EXPECT_EQ(flags, 0);
}

// The alpha channel's shader is a fresh Velorix copy of `original`.
VxNode* ExpectCopyInAlpha(const vxhost::Host& host, vxhost::Material* m, VxNode* original) {
  // The copy is looked up through the link and not through the channel, because a material without
  // an alpha channel still receives the link. The channel itself is compared further down, only
  // where it exists.
  const uint64_t uid = m->Container().GetLinkUid(8007);
  VxNode* copy = host.FindNode(uid);
  EXPECT_NE(copy, nullptr) << "nothing linked under 8007";
  if (copy == nullptr) return nullptr;
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->Type(), kVelorixId);
  EXPECT_TRUE(m->HoldsShader(copy));
  if (m->HasChannel(VX_CHANNEL_ALPHA)) {
    EXPECT_EQ(m->ChannelShader(VX_CHANNEL_ALPHA), copy);
  }
  // Compares with the original as it is now, so this helper has to run before either of the two
  // shaders is edited.
  EXPECT_TRUE(SameContainer(copy->Container(), original->Container()));
  // The ASSERT macros need a function returning void. Here the failure is recorded by hand and
  // null returned, which callers that go on using the copy must check.
  if (copy->AsShader() == nullptr) {
    ADD_FAILURE() << "the copy is no shader node";
    return nullptr;
  }
  EXPECT_TRUE(copy->AsShader()->HasData());
  // Equal containers are not enough: each node must have shader data of its own, or work on one
  // would show in the other.
  EXPECT_NE(copy->AsShader()->Data(), original->AsShader()->Data());
  return copy;
}

using AlphaTest = ModuleTest;

TEST_F(AlphaTest, CopiesTheColourShaderIntoAnEmptyAlphaChannel) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  SetFloat(s, RINGS_INNER_RADIUS, 0.3);
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  ASSERT_EQ(mat->ChannelShader(VX_CHANNEL_ALPHA), nullptr);
  // The answer is 1 whether or not a copy is made, as the tests below show, so the proof of the
  // copy lies in the checks that follow.
  EXPECT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  ExpectCopyInAlpha(host, mat, s);
  ExpectNotified(host, mat, 1);
  EXPECT_EQ(mat->ChannelShader(VX_CHANNEL_COLOR), s);
  EXPECT_EQ(mat->Shaders().size(), 2u);
}

TEST_F(AlphaTest, PressingTwiceReplacesTheFirstCopy) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  ASSERT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  VxNode* first = ExpectCopyInAlpha(host, mat, s);
  ASSERT_NE(first, nullptr);
  // The uid is saved now because the second press destroys this node. After that the pointer must
  // not be dereferenced, and only a lookup by uid can tell that the node is gone.
  const uint64_t firstUid = first->Uid();
  SetFloat(s, RINGS_BRIGHTNESS, 0.2);  // the second copy takes the current values
  ASSERT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  EXPECT_EQ(host.FindNode(firstUid), nullptr) << "the first copy was not destroyed";
  VxNode* second = ExpectCopyInAlpha(host, mat, s);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->Uid(), firstUid);
  EXPECT_EQ(second->Container().GetFloat(RINGS_BRIGHTNESS), 0.2);
  // One notification for the first press, two (removal and copy) for the
  // second.
  ExpectNotified(host, mat, 3);
  // The original and the second copy. A count of 3 would mean that the first copy had stayed in
  // the material's list.
  EXPECT_EQ(mat->Shaders().size(), 2u);
}

class AlphaPlacementTest : public ModuleTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(AlphaPlacementTest, CopiesUnlessTheAlphaChannelHoldsTheShader) {
  // The placement builds the scene, but the kit's function decides what the subject is: here a
  // real Velorix shader created in whichever document the builder passes in.
  const SceneKit kit{host, *doc, [](vxhost::Document& d) { return d.NewShader(kVelorixId); }};
  const Scene scene = GetParam().build(kit);
  ASSERT_NE(scene.subject, nullptr);
  vxhost::Material* mat = scene.material;
  // A standard material without an alpha channel still gets the copy,
  // linked under 8007 and among its shaders.
  const bool copies = mat != nullptr && scene.standardMaterial && !scene.alphaHoldsSubject;
  // Pointer and uid are both read before the press, since a successful command destroys the former
  // alpha shader and its uid could no longer be asked for.
  VxNode* oldAlpha = mat != nullptr ? mat->ChannelShader(VX_CHANNEL_ALPHA) : nullptr;
  const uint64_t oldUid = oldAlpha != nullptr ? oldAlpha->Uid() : 0;
  // Records left from building the scene are dropped, because ExpectNotified counts from zero.
  // This has to come before the snapshot, which would otherwise hold counts that no longer apply.
  for (vxhost::Document* d : host.Documents())
    for (vxhost::Material* m : d->Materials()) m->ClearRecords();
  host.ClearEvents();
  const Snapshot before = Take(host, mat);
  EXPECT_EQ(host.PressButton(scene.subject, RINGS_SET_UP_ALPHA), 1);
  if (!copies) {
    ExpectUnchanged(host, mat, before);
    // The former alpha shader must still be the same node under the same uid, not an equal one put
    // in its place.
    if (oldAlpha != nullptr) {
      EXPECT_EQ(host.FindNode(oldUid), oldAlpha);
    }
    return;
  }
  ExpectCopyInAlpha(host, mat, scene.subject);
  if (oldAlpha != nullptr) {
    EXPECT_EQ(host.FindNode(oldUid), nullptr);
  }
  // With a former alpha shader there is one notification for its removal and one for the copy, so
  // 2. With an empty or absent alpha channel only the copy's remains, so 1.
  ExpectNotified(host, mat, oldAlpha != nullptr ? 2 : 1);
  // The subject stays where it was.
  EXPECT_EQ(scene.subject->GetOwner(), mat);
}

INSTANTIATE_TEST_SUITE_P(Module, AlphaPlacementTest, ::testing::ValuesIn(Placements()),
                         [](const ::testing::TestParamInfo<Placement>& p) {
                           return PlacementName(p.param);
                         });

// The former alpha shader is removed before the clone is attempted, so a failed clone does not
// bring it back. Both cases reach the same end: an empty channel and one notification.
TEST_F(AlphaTest, FailedCloneLeavesTheAlphaChannelEmpty) {
  struct Case {
    const char* name;
    void (*fail)(vxhost::Host&);
  } cases[] = {
      {"clone refused", [](vxhost::Host& h) { h.Faults().failClone = true; }},
      {"no storage for the copy", [](vxhost::Host& h) { h.FailAllocation(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by the cases, so the first case's event would be counted in the second.
    // The material is new in each case and needs no clearing.
    host.ClearEvents();
    vxhost::Material* mat = doc->NewMaterial();
    VxNode* s = NewVelorix();
    ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
    VxNode* old = doc->NewPlainNode(5832);
    ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_ALPHA, old));
    const uint64_t oldUid = old->Uid();
    // Armed only after all nodes exist. Creating a Velorix shader allocates too, so
    // FailAllocation(1) set any earlier would hit the setup instead of the copy.
    c.fail(host);
    EXPECT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
    // Both kinds of fault are lifted before the next case creates its nodes.
    host.Faults().Reset();
    host.ClearAllocationFaults();
    EXPECT_EQ(host.FindNode(oldUid), nullptr) << "the former alpha shader was kept";
    EXPECT_EQ(mat->ChannelShader(VX_CHANNEL_ALPHA), nullptr);
    EXPECT_EQ(mat->Shaders(), std::vector<VxNode*>{s});
    ExpectNotified(host, mat, 1);  // the removal's, not the copy's
  }
}

TEST_F(AlphaTest, FailedCloneIntoAnEmptyAlphaChannelChangesNothing) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  const Snapshot before = Take(host, mat);
  host.Faults().failClone = true;
  EXPECT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  // With nothing in the alpha channel there is no removal to report, so unlike the test above not
  // even one notification is sent.
  ExpectUnchanged(host, mat, before);
  EXPECT_EQ(mat->ChannelShader(VX_CHANNEL_ALPHA), nullptr);
}

TEST_F(AlphaTest, TheCopyIsIndependent) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  ASSERT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  VxNode* copy = ExpectCopyInAlpha(host, mat, s);
  ASSERT_NE(copy, nullptr);
  const VxContainer copyBefore = copy->Container();
  SetFloat(s, RINGS_INNER_RADIUS, 0.45);
  // The gradient is emptied in place through the original's own pointer. Setting a new gradient
  // would not reveal a gradient object shared by both containers; this does.
  VxGradient* g = s->Container().MutableGradient(RINGS_GRADIENT);
  ASSERT_NE(g, nullptr);
  g->ClearKnots();
  EXPECT_TRUE(SameContainer(copy->Container(), copyBefore));
  // The copy still has the six knots of the default gradient, though the original now has none.
  EXPECT_EQ(copy->Container().GetGradient(RINGS_GRADIENT)->KnotCount(), 6);
  const VxContainer originalBefore = s->Container();
  // Now the other direction: the copy is edited and the original compared with its state after the
  // edits above.
  SetInt(copy, RINGS_BAND_COUNT, 3);
  copy->Container().SetGradient(RINGS_GRADIENT, MakeGradient(GreyRampKnots()));
  EXPECT_TRUE(SameContainer(s->Container(), originalBefore));
  // Their band lists are their own as well.
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  ASSERT_EQ(Prepare(host, copy), VX_INITRENDER_OK);
  BandLists a, b;
  ASSERT_TRUE(QueryBands(host, s, &a));
  ASSERT_TRUE(QueryBands(host, copy, &b));
  // The original still has its default band count of 20, while the copy was set to 3 above. Equal
  // sizes would point to a list shared between the two.
  EXPECT_EQ(a.starts.size(), 20u);
  EXPECT_EQ(b.starts.size(), 3u);
}

TEST_F(AlphaTest, TheCopysOwnMaterialItemsAreDisabled) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  // The starting state for comparison: the shader is in the colour channel and not in the alpha
  // channel, so both items are on.
  EXPECT_EQ(host.GetEnabling(s, RINGS_MATERIAL_FLAG), 1);
  EXPECT_EQ(host.GetEnabling(s, RINGS_SET_UP_ALPHA), 1);
  ASSERT_EQ(host.PressButton(s, RINGS_SET_UP_ALPHA), 1);
  VxNode* copy = ExpectCopyInAlpha(host, mat, s);
  ASSERT_NE(copy, nullptr);
  // The copy sits in the alpha channel only. That turns the button off, and without a place in the
  // colour channel the material flag is off as well.
  EXPECT_EQ(host.GetEnabling(copy, RINGS_SET_UP_ALPHA), 0);
  EXPECT_EQ(host.GetEnabling(copy, RINGS_MATERIAL_FLAG), 0);
  EXPECT_EQ(host.GetEnabling(s, RINGS_MATERIAL_FLAG), 1);
  EXPECT_EQ(host.GetEnabling(s, RINGS_SET_UP_ALPHA), 1);
  // Pressed on the copy, the button does nothing.
  host.ClearEvents();
  const Snapshot before = Take(host, mat);
  EXPECT_EQ(host.PressButton(copy, RINGS_SET_UP_ALPHA), 1);
  ExpectUnchanged(host, mat, before);
  EXPECT_EQ(mat->ChannelShader(VX_CHANNEL_ALPHA), copy);
}

TEST_F(AlphaTest, OtherMessagesDoNothingAndAnswerTrue) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, s));
  const Snapshot before = Take(host, mat);
  const VxContainer shaderBefore = s->Container();
  // Depth is the number of ids given, and an empty list gives depth 0. The list is not checked
  // against VX_DESCID_MAX_DEPTH; the calls here pass two ids at most.
  auto command = [](std::vector<int32_t> levels) {
    VxDescriptionCommand c{};
    c.id.depth = static_cast<int32_t>(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) c.id.levels[i].id = levels[i];
    return c;
  };
  VxDescriptionCommand otherButton = command({RINGS_MATERIAL_FLAG});
  VxDescriptionCommand hostButton = command({1041});
  // The button's id is present but on the second level. The command must go by the first level,
  // which names another parameter.
  VxDescriptionCommand deeper = command({RINGS_BAND_WIDTH_VARIATION, RINGS_SET_UP_ALPHA});
  VxDescriptionCommand noLevels = command({});
  // Magic and version are right and only the size is wrong, so it is the size check alone that
  // this query exercises.
  VxBandsQuery shortQuery{};
  shortQuery.magic = VELORIX_BANDS_QUERY_MAGIC;
  shortQuery.size = 4;
  shortQuery.version = VELORIX_BANDS_QUERY_VERSION;
  // Holds the button's id and travels with an unknown message, to show that the message id is
  // judged before the data is given a meaning.
  int32_t plain = RINGS_SET_UP_ALPHA;
  const struct {
    const char* name;
    int32_t id;
    void* data;
  } cases[] = {
      {"update", VX_MSG_UPDATE, nullptr},
      {"zero", 0, nullptr},
      {"unknown", 123456, &plain},
      {"negative", -18, nullptr},
      {"command for another parameter", VX_MSG_DESCRIPTION_COMMAND, &otherButton},
      {"command for a host parameter", VX_MSG_DESCRIPTION_COMMAND, &hostButton},
      {"button id on a later level", VX_MSG_DESCRIPTION_COMMAND, &deeper},
      {"command without levels", VX_MSG_DESCRIPTION_COMMAND, &noLevels},
      {"command without data", VX_MSG_DESCRIPTION_COMMAND, nullptr},
      {"band query without data", VELORIX_MSG_GET_BANDS, nullptr},
      {"band query of another size", VELORIX_MSG_GET_BANDS, &shortQuery},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.SendMessage(s, c.id, c.data), 1);
    ExpectUnchanged(host, mat, before);
    EXPECT_TRUE(SameContainer(s->Container(), shaderBefore));
  }
  for (int32_t id : {RINGS_COLOR, RINGS_MATERIAL_FLAG, RINGS_GENERATE_BANDS,
                     RINGS_BAND_WIDTH_VARIATION, 10026, 1041}) {
    EXPECT_EQ(host.PressButton(s, id), 1) << id;
    ExpectUnchanged(host, mat, before);
  }
  // The refused query was not written to: its pointer is still the null it was initialised with.
  EXPECT_EQ(shortQuery.starts, nullptr);
}

TEST_F(AlphaTest, CommandForANodeOfAnotherTypeDoesNothing) {
  vxhost::Material* mat = doc->NewMaterial();
  // This shader is in no channel; it only lends its callbacks and data. The foreign node takes the
  // colour channel, a place where a Velorix shader would get a copy.
  vxhost::ShaderNode* s = NewVelorixNode();
  ASSERT_NE(s, nullptr);
  VxNode* foreign = doc->NewPlainNode(5832);
  ASSERT_TRUE(mat->SetChannelShader(VX_CHANNEL_COLOR, foreign));
  const Snapshot before = Take(host, mat);
  VxDescriptionCommand command{};
  command.id.depth = 1;
  command.id.levels[0].id = RINGS_SET_UP_ALPHA;
  // The callback is called directly, because the shader's data has to be paired with a node it
  // does not belong to.
  EXPECT_EQ(s->Callbacks().Message(s->Data(), foreign, VX_MSG_DESCRIPTION_COMMAND, &command), 1);
  ExpectUnchanged(host, mat, before);
}

}  // namespace
}  // namespace vxtest
