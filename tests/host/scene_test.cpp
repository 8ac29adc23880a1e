// Scenes: documents, materials and channels, layer shaders and links, clone,
// messages and the records tests read. Driven through the service tables
// where the module would be.
#include <gtest/gtest.h>

#include "fake_plugin.h"
#include "vxhost/host.h"

namespace {

// Fixture for the tests below. GoogleTest builds a new one for each test, so each starts with its
// own host and one document.
class Scene : public ::testing::Test {
 protected:
  // Registration has to come before a test creates a shader, because NewShader gives null for an
  // id that is not registered. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(fake::Register(host)); }

  vxhost::Host host;
  // b and doc are initialised from host, and members are built in declaration order, so host must
  // stay declared above them.
  const VxHostBinding& b = host.Binding();
  vxhost::Document& doc = host.NewDocument();
};

// The settings node is found through the document, so a change made on the document must show up
// in the next lookup, and removing the settings must give null.
TEST_F(Scene, DocumentRenderSettings) {
  VxNode* rs = b.dc->GetActiveRenderSettings(&doc);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(b.bl->GetType(rs), VX_TYPE_RENDER_SETTINGS);
  // The default of -1 tells a stored engine id of 0 from an entry that is missing.
  EXPECT_EQ(b.bc->GetInt32(b.bl->GetContainer(rs), vxhost::kRenderEngineId, -1), 0);
  EXPECT_EQ(b.bl->GetDocument(rs), &doc);
  doc.SetRenderSettings(1023342);
  // Fetched again after the change, so the test does not depend on the earlier node still being
  // the active one.
  rs = b.dc->GetActiveRenderSettings(&doc);
  EXPECT_EQ(b.bc->GetInt32(b.bl->GetContainer(rs), vxhost::kRenderEngineId, -1), 1023342);
  doc.RemoveRenderSettings();
  EXPECT_EQ(b.dc->GetActiveRenderSettings(&doc), nullptr);
  // Not a document: no render settings.
  EXPECT_EQ(b.dc->GetActiveRenderSettings(doc.NewMaterial()), nullptr);
  EXPECT_EQ(b.dc->GetActiveRenderSettings(nullptr), nullptr);
  EXPECT_EQ(b.bl->GetType(&doc), VX_TYPE_DOCUMENT);
}

// Which channels a material has depends on how it was created. A lookup for one it lacks gives
// null, as does a lookup on a node of another kind.
TEST_F(Scene, MaterialChannels) {
  vxhost::Material* standard = doc.NewMaterial();
  EXPECT_EQ(b.bl->GetType(standard), VX_TYPE_STANDARD_MATERIAL);
  EXPECT_NE(b.mt->GetChannel(standard, VX_CHANNEL_COLOR), nullptr);
  EXPECT_NE(b.mt->GetChannel(standard, VX_CHANNEL_ALPHA), nullptr);
  EXPECT_EQ(b.mt->GetChannel(standard, 3), nullptr);
  // An explicit channel list replaces the default set, so this material has color but no alpha.
  vxhost::Material* noAlpha = doc.NewMaterial(VX_TYPE_STANDARD_MATERIAL, {VX_CHANNEL_COLOR});
  EXPECT_EQ(b.mt->GetChannel(noAlpha, VX_CHANNEL_ALPHA), nullptr);
  vxhost::Material* other = doc.NewMaterial(1234567);
  EXPECT_EQ(b.bl->GetType(other), 1234567);
  EXPECT_NE(b.mt->GetChannel(other, VX_CHANNEL_COLOR), nullptr);
  EXPECT_EQ(b.mt->GetChannel(doc.NewLayerShader(), 0), nullptr);  // not a material
  // An empty channel has no shader.
  EXPECT_EQ(b.mt->ChannelGetShader(b.mt->GetChannel(standard, VX_CHANNEL_COLOR)), nullptr);
  EXPECT_EQ(b.mt->ChannelGetShader(nullptr), nullptr);
  // Counts standard, noAlpha and other. The layer shader made above is not a material and does not
  // add to the list.
  EXPECT_EQ(doc.Materials().size(), 3u);
  EXPECT_EQ(b.bl->GetDocument(standard), &doc);
}

// Follows a shader from creation into a material. Owner and document are found through the tree,
// so both are null until SetChannelShader puts the shader under the material.
TEST_F(Scene, ShaderInAChannel) {
  vxhost::Material* m = doc.NewMaterial();
  VxNode* s = doc.NewShader(fake::kPluginId);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(b.bl->GetOwner(s), nullptr);
  EXPECT_EQ(b.bl->GetDocument(s), nullptr);  // in no tree yet
  ASSERT_TRUE(m->SetChannelShader(VX_CHANNEL_COLOR, s));
  EXPECT_TRUE(m->HoldsShader(s));
  EXPECT_EQ(b.mt->ChannelGetShader(b.mt->GetChannel(m, VX_CHANNEL_COLOR)), s);
  // Filling the color channel must leave the alpha channel empty.
  EXPECT_EQ(b.mt->ChannelGetShader(b.mt->GetChannel(m, VX_CHANNEL_ALPHA)), nullptr);
  EXPECT_EQ(b.bl->GetOwner(s), m);
  EXPECT_EQ(b.bl->GetDocument(s), &doc);
  EXPECT_EQ(b.bl->GetType(s), fake::kPluginId);
  EXPECT_FALSE(m->SetChannelShader(3, s));  // no such channel
}

// What the alpha command does: clone, link under 8007, insert.
TEST_F(Scene, AlphaChannelThroughLink8007) {
  vxhost::Material* m = doc.NewMaterial();
  VxNode* s = doc.NewShader(fake::kPluginId);
  ASSERT_TRUE(m->SetChannelShader(VX_CHANNEL_COLOR, s));
  VxNode* clone = b.bl->Clone(s, 0, nullptr);
  ASSERT_NE(clone, nullptr);
  // The link goes into the material's own container, and 1 means it was stored. On its own this
  // does not make the clone a shader of the material.
  ASSERT_EQ(b.bc->SetLink(b.bl->GetContainer(m), 8007, clone), 1);
  VxChannel* alpha = b.mt->GetChannel(m, VX_CHANNEL_ALPHA);
  // Linked but not yet among the material's shaders: the channel shows none.
  EXPECT_EQ(b.mt->ChannelGetShader(alpha), nullptr);
  // This is the second half of the condition. The alpha channel shows a shader only when the link
  // under 8007 names it and the material also holds it.
  b.mt->InsertShader(m, clone, nullptr);
  EXPECT_EQ(b.mt->ChannelGetShader(alpha), clone);
  EXPECT_EQ(m->Shaders().front(), clone);  // no predecessor: first
  EXPECT_EQ(b.bl->GetOwner(clone), m);

  // Unlink and destroy it: the link resolves to nothing.
  b.bl->Remove(clone);
  // The link is still stored, but the clone is no longer among the material's shaders, so the
  // channel goes empty before the node is destroyed.
  EXPECT_EQ(b.mt->ChannelGetShader(alpha), nullptr);
  // Remove only unlinks, so the clone still has to be destroyed. Its pointer must not be used
  // after this.
  b.bl->Destroy(clone);
  EXPECT_EQ(b.mt->ChannelGetShader(alpha), nullptr);
  EXPECT_EQ(b.mt->ChannelGetShader(b.mt->GetChannel(m, VX_CHANNEL_COLOR)), s);
}

// With a predecessor, the new shader goes directly behind it, not at the end of the list.
TEST_F(Scene, InsertShaderAfterAPredecessor) {
  vxhost::Material* m = doc.NewMaterial();
  VxNode* a = doc.NewPlainNode(5000);
  VxNode* c = doc.NewPlainNode(5001);
  VxNode* mid = doc.NewPlainNode(5002);
  b.mt->InsertShader(m, a, nullptr);
  b.mt->InsertShader(m, c, a);
  // The list is a, c at this point. Inserting mid after a pushes c back, which gives a, mid, c.
  b.mt->InsertShader(m, mid, a);
  ASSERT_EQ(m->Shaders().size(), 3u);
  EXPECT_EQ(m->Shaders()[0], a);
  EXPECT_EQ(m->Shaders()[1], mid);
  EXPECT_EQ(m->Shaders()[2], c);
  // A material cannot be inserted, nor anything into a non-material.
  b.mt->InsertShader(m, doc.NewMaterial(), nullptr);
  // Here a is a plain node used as the target, so the call is refused and c stays where it was in
  // m.
  b.mt->InsertShader(a, c, nullptr);
  EXPECT_EQ(m->Shaders().size(), 3u);
  // The two refused calls return nothing, so the unchanged list and the recorded diagnostics are
  // the only signs of them. At least one diagnostic is expected for each.
  EXPECT_GE(host.Diagnostics().size(), 2u);
}

// Owner and document through nested layer shaders; layer walking through
// the Ls table.
TEST_F(Scene, NestedLayerShaders) {
  // The tree built here is m, then outer, then inner, then s. outer ends up with four layers in
  // this order: kind 5, a shader layer without a link, a shader layer with an integer as its link,
  // and the layer holding inner.
  vxhost::Material* m = doc.NewMaterial();
  vxhost::LayerShader* outer = doc.NewLayerShader();
  vxhost::LayerShader* inner = doc.NewLayerShader();
  VxNode* s = doc.NewShader(fake::kPluginId);
  ASSERT_TRUE(m->SetChannelShader(VX_CHANNEL_COLOR, outer));
  outer->AddLayer(5);                                       // another kind, no parameters
  VxLayer* absent = outer->AddLayer(VX_LAYER_KIND_SHADER);  // kind 2 without 2002
  VxLayer* wrongType = outer->AddLayer(VX_LAYER_KIND_SHADER);
  // Stores an integer under the id where a link belongs, so that reading the parameter succeeds
  // but yields no link.
  wrongType->params.SetInt32(VX_LAYER_PARAM_LINK, 5);
  ASSERT_NE(outer->AddShaderLayer(inner), nullptr);
  ASSERT_NE(inner->AddShaderLayer(s), nullptr);

  // The owner is the material at the top, not the layer shader directly above, so the lookup must
  // climb through inner and outer.
  EXPECT_EQ(b.bl->GetOwner(s), m);
  EXPECT_EQ(b.bl->GetOwner(inner), m);
  EXPECT_EQ(b.bl->GetDocument(s), &doc);
  EXPECT_EQ(b.bl->GetType(outer), VX_TYPE_LAYER_SHADER);

  VxLayer* l = b.ls->FirstLayer(outer);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(b.ls->GetLayerKind(l), 5);
  // One value is reused for each parameter read below and freed once at the end.
  VxData* value = b.gd->Alloc();
  EXPECT_EQ(b.ls->GetLayerParameter(l, VX_LAYER_PARAM_LINK, value), 0);
  l = b.ls->NextLayer(l);
  EXPECT_EQ(l, absent);
  EXPECT_EQ(b.ls->GetLayerParameter(l, VX_LAYER_PARAM_LINK, value), 0);
  l = b.ls->NextLayer(l);
  // The read reports 1 because the parameter exists. Code that walks layers must therefore check
  // the value's type as well, since GetLink on this integer gives null.
  ASSERT_EQ(b.ls->GetLayerParameter(l, VX_LAYER_PARAM_LINK, value), 1);
  EXPECT_EQ(b.gd->GetType(value), VX_DA_INT32);
  EXPECT_EQ(b.gd->GetLink(value), nullptr);
  l = b.ls->NextLayer(l);
  ASSERT_EQ(b.ls->GetLayerKind(l), VX_LAYER_KIND_SHADER);
  ASSERT_EQ(b.ls->GetLayerParameter(l, VX_LAYER_PARAM_LINK, value), 1);
  ASSERT_EQ(b.gd->GetType(value), VX_DA_LINK);
  // A type of 0 accepts any node. The next two calls pass a type, and the link resolves only if
  // the node found has that type.
  EXPECT_EQ(b.ls->ResolveLink(b.gd->GetLink(value), &doc, 0), inner);
  EXPECT_EQ(b.ls->ResolveLink(b.gd->GetLink(value), &doc, VX_TYPE_LAYER_SHADER), inner);
  EXPECT_EQ(b.ls->ResolveLink(b.gd->GetLink(value), &doc, fake::kPluginId), nullptr);
  EXPECT_EQ(b.ls->NextLayer(l), nullptr);
  b.gd->Free(value);

  EXPECT_EQ(b.ls->FirstLayer(m), nullptr);  // not a layer shader
  EXPECT_EQ(b.ls->NextLayer(nullptr), nullptr);
  EXPECT_EQ(b.ls->GetLayerParameter(nullptr, 2002, nullptr), 0);
}

// A layer's link is looked up in the document passed to ResolveLink, so the same link can give a
// node in one document and null in another.
TEST_F(Scene, LinksThatResolveToNothing) {
  vxhost::Material* m = doc.NewMaterial();
  vxhost::LayerShader* ls = doc.NewLayerShader();
  ASSERT_TRUE(m->SetChannelShader(VX_CHANNEL_COLOR, ls));
  VxNode* doomed = doc.NewShader(fake::kPluginId);
  vxhost::Document& other = host.NewDocument();
  vxhost::Material* otherMat = other.NewMaterial();
  VxNode* foreign = other.NewShader(fake::kPluginId);
  ASSERT_TRUE(otherMat->SetChannelShader(VX_CHANNEL_COLOR, foreign));
  VxLayer* toDoomed = ls->AddShaderLayer(doomed);
  VxLayer* toForeign = ls->AddShaderLayer(foreign);  // another document: not a child
  VxLayer* toNothing = ls->AddShaderLayer(nullptr);
  // The layer is created even though foreign is not adopted, and foreign keeps the parent it had
  // in its own document.
  ASSERT_NE(toForeign, nullptr);
  EXPECT_EQ(foreign->Parent(), otherMat);

  // Reads the layer's link and resolves it in the given document, with no type filter. The result
  // stays null when the layer has no link parameter, and the value is freed on both paths.
  auto resolve = [&](const VxLayer* layer, const VxNode* in) {
    VxData* v = b.gd->Alloc();
    VxNode* n = nullptr;
    if (b.ls->GetLayerParameter(layer, VX_LAYER_PARAM_LINK, v) == 1) {
      n = b.ls->ResolveLink(b.gd->GetLink(v), in, 0);
    }
    b.gd->Free(v);
    return n;
  };
  EXPECT_EQ(resolve(toDoomed, &doc), doomed);
  EXPECT_EQ(resolve(toForeign, &doc), nullptr);
  EXPECT_EQ(resolve(toForeign, &other), foreign);
  EXPECT_EQ(resolve(toNothing, &doc), nullptr);
  EXPECT_EQ(resolve(toDoomed, nullptr), nullptr);
  ASSERT_TRUE(doc.Destroy(doomed));
  EXPECT_EQ(resolve(toDoomed, &doc), nullptr);
  // doomed was the only child: foreign belongs to the other document, and the third layer was
  // given no node.
  EXPECT_TRUE(ls->Children().empty());
}

// AddShaderLayer gives null when the new child would close a loop. With c under a, adding a to c
// would make a its own descendant, and a cannot be added to itself either. A material is refused
// as a layer too.
TEST_F(Scene, LayerShaderRefusesCycles) {
  vxhost::LayerShader* a = doc.NewLayerShader();
  vxhost::LayerShader* c = doc.NewLayerShader();
  ASSERT_NE(a->AddShaderLayer(c), nullptr);
  EXPECT_EQ(c->AddShaderLayer(a), nullptr);
  EXPECT_EQ(a->AddShaderLayer(a), nullptr);
  EXPECT_EQ(a->AddShaderLayer(doc.NewMaterial()), nullptr);
}

// The second argument of NewShaderNode decides whether the plug-in's Init runs. Alloc runs in both
// cases, hence two alloc calls and one init call.
TEST_F(Scene, NewShaderWithAndWithoutInit) {
  vxhost::ShaderNode* withInit = doc.NewShaderNode(fake::kPluginId, true);
  ASSERT_NE(withInit, nullptr);
  EXPECT_EQ(withInit->InitResult(), 1);
  EXPECT_EQ(reinterpret_cast<fake::Data*>(withInit->Data())->initialised, 1);
  vxhost::ShaderNode* bare = doc.NewShaderNode(fake::kPluginId, false);
  ASSERT_NE(bare, nullptr);
  // The data object exists, but Init has not touched it, so the flag is still 0.
  EXPECT_EQ(reinterpret_cast<fake::Data*>(bare->Data())->initialised, 0);
  EXPECT_EQ(fake::Calls().alloc, 2);
  EXPECT_EQ(fake::Calls().init, 1);
  EXPECT_EQ(doc.NewShader(424242), nullptr);  // not registered

  // Alloc gets no storage: no node is left behind.
  const size_t nodes = doc.NodeCount();
  // Makes the next allocation fail, which is the one NewShader needs for the plug-in's data.
  host.FailAllocation(1);
  EXPECT_EQ(doc.NewShader(fake::kPluginId), nullptr);
  EXPECT_EQ(doc.NodeCount(), nodes);
}

// Destroying a material also destroys what hangs below it, including shaders nested in a layer
// shader.
TEST_F(Scene, DestroyFreesDataAndEverythingHeld) {
  vxhost::Material* m = doc.NewMaterial();
  vxhost::LayerShader* ls = doc.NewLayerShader();
  ASSERT_TRUE(m->SetChannelShader(VX_CHANNEL_COLOR, ls));
  ls->AddShaderLayer(doc.NewShader(fake::kPluginId));
  ls->AddShaderLayer(doc.NewShader(fake::kPluginId));
  m->SetChannelShader(VX_CHANNEL_ALPHA, doc.NewShader(fake::kPluginId));
  // One block for each of the three plug-in shaders. The layer shader adds none.
  EXPECT_EQ(host.Memory().liveBlocks, 3);
  ASSERT_TRUE(doc.Destroy(m));
  EXPECT_EQ(fake::Calls().free, 3);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  EXPECT_TRUE(doc.Materials().empty());

  // Bl.Destroy of a node still in a tree unlinks it first.
  vxhost::Material* m2 = doc.NewMaterial();
  VxNode* s = doc.NewShader(fake::kPluginId);
  m2->SetChannelShader(VX_CHANNEL_COLOR, s);
  // Cleared so that the single diagnostic expected below can only come from the Destroy call.
  host.ClearDiagnostics();
  b.bl->Destroy(s);
  EXPECT_TRUE(m2->Shaders().empty());
  EXPECT_EQ(host.Diagnostics().size(), 1u);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  b.bl->Destroy(&doc);  // refused
  EXPECT_EQ(host.Documents().size(), 1u);
}

// A clone is an independent copy: same settings, its own container and
// gradient, a new data object without Init, in no tree.
TEST_F(Scene, CloneIsIndependent) {
  vxhost::Material* m = doc.NewMaterial();
  vxhost::ShaderNode* s = doc.NewShaderNode(fake::kPluginId);
  m->SetChannelShader(VX_CHANNEL_COLOR, s);
  VxGradient g;
  VxGradientKnot k{};
  k.brightness = 1.0;
  g.InsertKnot(k);
  s->Container().SetFloat(10001, 0.25);
  s->Container().SetInt32(10019, 20);
  s->Container().SetGradient(10006, g);

  // Resets the counters so that they cover the clone alone, without the calls that created s.
  fake::Calls().Reset();
  VxNode* c = b.bl->Clone(s, 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(fake::Calls().alloc, 1);
  EXPECT_EQ(fake::Calls().init, 0);
  EXPECT_EQ(b.bl->GetType(c), fake::kPluginId);
  EXPECT_FALSE(c->InTree());
  EXPECT_NE(c->AsShader()->Data(), s->Data());
  // Compares the gradients by value. That they are separate objects is checked by pointer further
  // down.
  EXPECT_EQ(*c->Container().GetData(10006), *s->Container().GetData(10006));
  EXPECT_EQ(c->Container().GetFloat(10001), 0.25);

  c->Container().SetFloat(10001, 0.5);
  // The copy now has two knots. If the containers shared one gradient, the original would show two
  // as well instead of one.
  c->Container().MutableGradient(10006)->InsertKnot(k);
  EXPECT_EQ(s->Container().GetFloat(10001), 0.25);
  EXPECT_EQ(s->Container().GetGradient(10006)->KnotCount(), 1);
  EXPECT_NE(c->Container().GetGradient(10006), s->Container().GetGradient(10006));

  host.Faults().failClone = true;
  EXPECT_EQ(b.bl->Clone(s, 0, nullptr), nullptr);
  // Has to be switched off again, or the null results below would prove nothing about materials or
  // failed allocation.
  host.Faults().failClone = false;
  EXPECT_EQ(b.bl->Clone(m, 0, nullptr), nullptr);  // materials are not cloned
  host.FailAllocation(1);
  const size_t nodes = doc.NodeCount();
  EXPECT_EQ(b.bl->Clone(s, 0, nullptr), nullptr);  // Alloc failed
  EXPECT_EQ(doc.NodeCount(), nodes);
}

// Cloning a layer shader clones its children too, and each copied layer must point at the copied
// child.
TEST_F(Scene, CloneOfALayerShaderRemapsItsLinks) {
  vxhost::LayerShader* ls = doc.NewLayerShader();
  VxNode* s = doc.NewShader(fake::kPluginId);
  ls->AddShaderLayer(s);
  vxhost::Material* m = doc.NewMaterial();
  VxNode* copy = b.bl->Clone(ls, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  m->SetChannelShader(VX_CHANNEL_COLOR, copy);
  vxhost::LayerShader* lc = copy->AsLayerShader();
  ASSERT_EQ(lc->Children().size(), 1u);
  VxNode* childCopy = lc->Children()[0];
  EXPECT_NE(childCopy, s);
  // The link holds a uid. Had it kept the uid of s, the copy would still refer to the original's
  // child.
  EXPECT_EQ(lc->Layer(0)->params.GetLinkUid(VX_LAYER_PARAM_LINK), childCopy->Uid());
  EXPECT_EQ(b.bl->GetOwner(childCopy), m);
}

// A message to a plug-in shader is answered by the fake plug-in with 7, while a material records
// what it receives and answers 1.
TEST_F(Scene, MessagesParametersUpdatesAndEvents) {
  vxhost::Material* m = doc.NewMaterial();
  VxNode* s = doc.NewShader(fake::kPluginId);
  // A shader's message goes to its plug-in, which answers.
  EXPECT_EQ(b.bl->SendMessage(s, 1234, nullptr), 7);
  EXPECT_EQ(fake::Calls().lastMessage, 1234);
  EXPECT_EQ(host.PressButton(s, 10025), 7);
  EXPECT_EQ(fake::Calls().lastButton, 10025);
  // The button press reached the shader as a description command. The earlier message 1234 is not
  // counted, because the count is per message id.
  EXPECT_EQ(s->MessageCount(VX_MSG_DESCRIPTION_COMMAND), 1);
  EXPECT_EQ(host.GetEnabling(s, 10003), 1);
  EXPECT_EQ(host.GetEnabling(s, 10004), 0);
  EXPECT_EQ(fake::Calls().lastEnablingId, 10004);
  // A material has no plug-in to ask, which gives -1 and not the 0 of a disabled parameter.
  EXPECT_EQ(host.GetEnabling(m, 10004), -1);
  EXPECT_EQ(host.GetRenderInfo(s), VX_SHADERINFO_ALPHA_SUPPORT);
  EXPECT_EQ(b.bl->BaseMessage(s, 18, nullptr), 1);

  // A material records its messages, updates and parameter writes.
  EXPECT_EQ(b.bl->SendMessage(m, VX_MSG_UPDATE, nullptr), 1);
  EXPECT_EQ(m->MessageCount(VX_MSG_UPDATE), 1);
  b.mt->Update(m, VX_UPDATE_PREVIEW | VX_UPDATE_RENDER);
  ASSERT_EQ(m->Updates().size(), 1u);
  // The two flags arrive combined in one call and make one record.
  EXPECT_EQ(m->Updates()[0], 3);
  VxDescId path{};
  path.depth = 1;
  path.levels[0].id = 2004;
  VxData* v = b.gd->Alloc();
  b.gd->SetInt32(v, 1);
  EXPECT_EQ(b.bl->SetParameter(m, &path, v, 0), 1);
  b.gd->SetInt32(v, 0);
  EXPECT_EQ(b.bl->SetParameter(m, &path, v, 0), 1);
  // v was changed from 1 to 0 between the two calls, yet the first record still reads 1, so each
  // record keeps its own copy of the value. The container holds only the last write.
  ASSERT_EQ(m->ParameterWrites().size(), 2u);
  EXPECT_EQ(m->ParameterWrites()[0].id, 2004);
  EXPECT_EQ(m->ParameterWrites()[0].value.GetInt32(-1), 1);
  EXPECT_EQ(m->ParameterWrites()[1].value.GetInt32(-1), 0);
  EXPECT_EQ(m->Container().GetInt32(2004, -1), 0);
  // Zero-initialised, so its depth is 0 and it names no parameter. SetParameter answers 0 for it,
  // as it does for a null value.
  VxDescId empty{};
  EXPECT_EQ(b.bl->SetParameter(m, &empty, v, 0), 0);
  EXPECT_EQ(b.bl->SetParameter(m, &path, nullptr, 0), 0);
  b.gd->Free(v);

  EXPECT_EQ(host.EventCount(), 0);
  b.ge->EventAdd(0);
  b.ge->EventAdd(0);
  EXPECT_EQ(host.EventCount(), 2);
  m->ClearRecords();
  EXPECT_TRUE(m->Messages().empty());
  EXPECT_TRUE(m->Updates().empty());
  EXPECT_TRUE(m->ParameterWrites().empty());
}

// A document owns the nodes created in it, whether or not they are in a tree, so both data blocks
// go when it is destroyed.
TEST_F(Scene, NodesFreedWithTheirDocument) {
  vxhost::Document& d2 = host.NewDocument();
  d2.NewMaterial()->SetChannelShader(VX_CHANNEL_COLOR, d2.NewShader(fake::kPluginId));
  d2.NewShader(fake::kPluginId);  // in no tree: still owned by the document
  EXPECT_EQ(host.Memory().liveBlocks, 2);
  // d2 is a reference to the destroyed document and must not be used after this.
  host.DestroyDocument(d2);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  EXPECT_EQ(fake::Calls().free, 2);
}

}  // namespace
