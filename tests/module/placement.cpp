/*
 * Builds the list of scenes that place a subject shader in different ways: in no material,
 * directly in a channel, inside layer shaders, or behind layers that a search has to pass. Each
 * entry pairs a name with a function that makes the scene from a SceneKit when called, so no node
 * is created while the list is built. The flags handed to Make are the expected answers, written
 * by hand: whether the colour or alpha search ends at the subject, and whether the alpha channel
 * holds it at all.
 */
#include "placement.h"

#include "../support/reference_shader.h"

namespace vxtest {
namespace {

using vxhost::Document;
using vxhost::LayerShader;
using vxhost::Material;

Scene Make(VxNode* subject, Material* material, bool inColour, bool inAlpha, bool alphaHolds) {
  Scene s;
  s.subject = subject;
  s.material = material;
  s.inColour = inColour;
  s.inAlpha = inAlpha;
  s.alphaHoldsSubject = alphaHolds;
  // Derived from the material and not passed in; the null test comes first because NoMaterial has
  // none to ask.
  s.standardMaterial = material != nullptr && material->Type() == VX_TYPE_STANDARD_MATERIAL;
  return s;
}

// A colour-channel layer shader whose first layer is an obstacle the layer
// search has to pass, and whose second layer holds the subject.
Placement PastObstacle(const std::string& name,
                       std::function<void(const SceneKit&, LayerShader*)> obstacle) {
  // The obstacle is captured by copy, since the returned function is called after this parameter
  // is gone.
  return {"ColourLayerSkips" + name, [obstacle](const SceneKit& kit) {
            Material* mat = kit.doc.NewMaterial();
            LayerShader* layers = kit.doc.NewLayerShader();
            // Runs before the subject is added, so the layers it makes come first. The subject is
            // still expected in colour, so a search that stops at the obstacle gives the wrong
            // answer.
            obstacle(kit, layers);
            VxNode* s = kit.newVelorix(kit.doc);
            layers->AddShaderLayer(s);
            mat->SetChannelShader(VX_CHANNEL_COLOR, layers);
            return Make(s, mat, true, false, false);
          }};
}

std::vector<Placement> Build() {
  std::vector<Placement> p;
  p.push_back({"NoMaterial", [](const SceneKit& kit) {
                 return Make(kit.newVelorix(kit.doc), nullptr, false, false, false);
               }});
  p.push_back({"MaterialWithoutChannel", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 VxNode* s = kit.newVelorix(kit.doc);
                 // The shader belongs to the material but sits in no channel, so no flag is set.
                 mat->InsertShader(s, nullptr);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"ColourDirect", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, s);
                 return Make(s, mat, true, false, false);
               }});
  p.push_back({"AlphaDirect", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_ALPHA, s);
                 // Sitting directly in the channel, the subject is both the shader the alpha
                 // search finds and one that alpha holds.
                 return Make(s, mat, false, true, true);
               }});
  p.push_back({"OtherChannel", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial(VX_TYPE_STANDARD_MATERIAL, {0, 1, 7});
                 VxNode* s = kit.newVelorix(kit.doc);
                 // A standard material and a used channel are not enough: channel 1 is neither
                 // colour nor alpha, so the three flags stay false.
                 mat->SetChannelShader(1, s);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"OtherChannelInLayerShader", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial(VX_TYPE_STANDARD_MATERIAL, {0, 1, 7});
                 LayerShader* layers = kit.doc.NewLayerShader();
                 VxNode* s = kit.newVelorix(kit.doc);
                 layers->AddShaderLayer(s);
                 mat->SetChannelShader(1, layers);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"ColourAnotherVelorixSubjectUnplaced", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 // The colour channel does hold a Velorix shader, but another one: the answer has
                 // to depend on the node itself and not on its type.
                 mat->SetChannelShader(VX_CHANNEL_COLOR, kit.newVelorix(kit.doc));
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->InsertShader(s, nullptr);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"ColourNestedLayerShaders", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* outer = kit.doc.NewLayerShader();
                 LayerShader* middle = kit.doc.NewLayerShader();
                 LayerShader* inner = kit.doc.NewLayerShader();
                 VxNode* s = kit.newVelorix(kit.doc);
                 // The subject lies three levels down, so a search that looks only into the outer
                 // layers misses it.
                 inner->AddShaderLayer(s);
                 middle->AddShaderLayer(inner);
                 outer->AddShaderLayer(middle);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, outer);
                 return Make(s, mat, true, false, false);
               }});
  p.push_back(PastObstacle("OtherLayerKinds", [](const SceneKit& kit, LayerShader* layers) {
    // Layers of other kinds are not searched, even when they hold a link
    // to a Velorix shader.
    VxNode* decoy = kit.newVelorix(kit.doc);
    // Should the search follow these layers, it would meet the decoy before the subject, and the
    // expected colour flag would not hold.
    layers->AddChild(decoy);
    for (int32_t kind : {0, 1, 3}) layers->AddLayer(kind)->params.SetLink(2002, decoy);
  }));
  p.push_back(PastObstacle("DestroyedTarget", [](const SceneKit& kit, LayerShader* layers) {
    VxNode* victim = kit.newVelorix(kit.doc);
    layers->AddShaderLayer(victim);
    // Destroyed after the layer was linked to it, so the layer is left with a link whose target is
    // gone.
    kit.doc.Destroy(victim);
  }));
  p.push_back(PastObstacle("OtherDocumentTarget", [](const SceneKit& kit, LayerShader* layers) {
    vxhost::Document& other = kit.host.NewDocument();
    Material* otherMat = other.NewMaterial();
    VxNode* elsewhere = kit.newVelorix(other);
    // The target is placed in colour, but in its own document; a link across documents is expected
    // to be passed over.
    otherMat->SetChannelShader(VX_CHANNEL_COLOR, elsewhere);
    layers->AddShaderLayer(elsewhere);
  }));
  p.push_back(PastObstacle("NonLinkValue", [](const SceneKit&, LayerShader* layers) {
    // An integer sits under the id where OtherLayerKinds sets a link, so reading it as a link has
    // to fail without ending the search.
    layers->AddLayer(VX_LAYER_KIND_SHADER)->params.SetInt32(2002, 7);
  }));
  p.push_back(PastObstacle("MissingLink", [](const SceneKit&, LayerShader* layers) {
    // Here the link is never set, whereas LinkToNothing adds a shader layer for a null node.
    layers->AddLayer(VX_LAYER_KIND_SHADER);
  }));
  p.push_back(PastObstacle("LinkToNothing", [](const SceneKit&, LayerShader* layers) {
    layers->AddShaderLayer(nullptr);
  }));
  p.push_back(PastObstacle("ForeignShader", [](const SceneKit& kit, LayerShader* layers) {
    layers->AddShaderLayer(kit.doc.NewPlainNode(5832));
  }));
  p.push_back(
      PastObstacle("LayerShaderWithoutVelorix", [](const SceneKit& kit, LayerShader* layers) {
        // The search finds no Velorix in this nested shader and has to go on with the next outer
        // layer.
        LayerShader* empty = kit.doc.NewLayerShader();
        empty->AddShaderLayer(kit.doc.NewPlainNode(5832));
        layers->AddShaderLayer(empty);
      }));
  p.push_back({"ColourLayerFirstOfTwo", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* layers = kit.doc.NewLayerShader();
                 VxNode* s = kit.newVelorix(kit.doc);
                 layers->AddShaderLayer(s);
                 layers->AddShaderLayer(kit.newVelorix(kit.doc));
                 mat->SetChannelShader(VX_CHANNEL_COLOR, layers);
                 return Make(s, mat, true, false, false);
               }});
  p.push_back({"ColourLayerSecondOfTwo", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* layers = kit.doc.NewLayerShader();
                 layers->AddShaderLayer(kit.newVelorix(kit.doc));
                 VxNode* s = kit.newVelorix(kit.doc);
                 layers->AddShaderLayer(s);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, layers);
                 // The first match wins, so the subject is hidden by the layer before it.
                 // ColourLayerFirstOfTwo has the same two layers with the subject in front.
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"ColourLayerAfterNestedVelorix", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* outer = kit.doc.NewLayerShader();
                 LayerShader* inner = kit.doc.NewLayerShader();
                 // Depth comes before breadth: the Velorix nested in the first layer is found
                 // ahead of the subject, though the subject is a direct layer of the outer shader.
                 inner->AddShaderLayer(kit.newVelorix(kit.doc));
                 outer->AddShaderLayer(inner);
                 VxNode* s = kit.newVelorix(kit.doc);
                 outer->AddShaderLayer(s);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, outer);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"AlphaNestedLayerShaders", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* outer = kit.doc.NewLayerShader();
                 LayerShader* inner = kit.doc.NewLayerShader();
                 VxNode* s = kit.newVelorix(kit.doc);
                 inner->AddShaderLayer(s);
                 // A foreign node comes first, so the alpha search has to pass a layer and then
                 // descend.
                 outer->AddShaderLayer(kit.doc.NewPlainNode(5832));
                 outer->AddShaderLayer(inner);
                 mat->SetChannelShader(VX_CHANNEL_ALPHA, outer);
                 return Make(s, mat, false, true, true);
               }});
  p.push_back({"AlphaLayerSecondOfTwo", [](const SceneKit& kit) {
                 // Not the alpha channel's shader, but held by it.
                 Material* mat = kit.doc.NewMaterial();
                 LayerShader* outer = kit.doc.NewLayerShader();
                 LayerShader* inner = kit.doc.NewLayerShader();
                 outer->AddShaderLayer(kit.newVelorix(kit.doc));
                 VxNode* s = kit.newVelorix(kit.doc);
                 inner->AddShaderLayer(s);
                 outer->AddShaderLayer(inner);
                 mat->SetChannelShader(VX_CHANNEL_ALPHA, outer);
                 return Make(s, mat, false, false, true);
               }});
  p.push_back({"ColourWithAlphaLayerOfAnother", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial();
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, s);
                 LayerShader* layers = kit.doc.NewLayerShader();
                 layers->AddShaderLayer(kit.newVelorix(kit.doc));
                 // Both channels are filled, but alpha leads to another shader: the two searches
                 // have to give separate answers for the one material.
                 mat->SetChannelShader(VX_CHANNEL_ALPHA, layers);
                 return Make(s, mat, true, false, false);
               }});
  p.push_back({"ForeignMaterialColour", [](const SceneKit& kit) {
                 // Type 5702 is not the standard material, so the same placement as in
                 // ColourDirect does not count; ForeignMaterialAlpha repeats this for alpha.
                 Material* mat = kit.doc.NewMaterial(5702);
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, s);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"ForeignMaterialAlpha", [](const SceneKit& kit) {
                 Material* mat = kit.doc.NewMaterial(5702);
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_ALPHA, s);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"StandardMaterialWithoutColourChannel", [](const SceneKit& kit) {
                 // The list leaves out channel 0, so this material has no colour channel to look
                 // in, and the subject goes into channel 1.
                 Material* mat = kit.doc.NewMaterial(VX_TYPE_STANDARD_MATERIAL, {1, 7});
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(1, s);
                 return Make(s, mat, false, false, false);
               }});
  p.push_back({"StandardMaterialWithoutAlphaChannel", [](const SceneKit& kit) {
                 // Only one channel exists; the lack of an alpha channel must not disturb the
                 // colour answer.
                 Material* mat = kit.doc.NewMaterial(VX_TYPE_STANDARD_MATERIAL, {0});
                 VxNode* s = kit.newVelorix(kit.doc);
                 mat->SetChannelShader(VX_CHANNEL_COLOR, s);
                 return Make(s, mat, true, false, false);
               }});
  return p;
}

}  // namespace

const std::vector<Placement>& Placements() {
  // Being static, the list is built on the first call only, and the returned reference stays valid
  // until the program ends.
  static const std::vector<Placement> placements = Build();
  return placements;
}

std::string PlacementName(const Placement& p) {
  return p.name;
}

}  // namespace vxtest
