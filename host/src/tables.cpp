// The host's service tables: the C functions the module calls.
//
// The tables carry no context, so every function reaches the host through
// Host::Current(); with no live host it answers its failure value. Every
// function answers and never throws: anything that may allocate runs inside
// Guard, which turns an exception into the failure value.
#include <new>
#include <utility>

#include "host_tables.h"
#include "vxhost/host.h"
#include "vxhost/noise.h"
#include "vxhost/render_data.h"
#include "vxhost/scene.h"
#include "vxhost/values.h"

namespace vxhost {
namespace {

// Keeps exceptions from crossing the C function boundary into the module, including those thrown
// by plug-in callbacks on the way. Effects made before the throw are not rolled back.
template <class R, class F>
R Guard(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The caller gets no sign that the body was cut short, so it suits the table functions that return
// nothing.
template <class F>
void GuardVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Fetched afresh on each call and not cached, so no function here works on a host pointer from an
// earlier call. The result can be null and has to be tested.
Host* H() {
  return Host::Current();
}

// Has its own guard, so it can be called from inside another guarded body without cutting that
// body short when the diagnosis itself fails.
void Note(const char* text) noexcept {
  GuardVoid([&] {
    if (Host* h = H()) h->Diagnose(text);
  });
}

// ---- Ge ------------------------------------------------------------------------

int32_t GeGetVersion() {
  Host* h = H();
  return h != nullptr ? h->ApiLevel() : 0;
}

// The block comes from the host's allocator and has to go back through GeFree, not through the
// module's own free or delete.
void* GeAlloc(size_t size) {
  Host* h = H();
  return h != nullptr ? h->Allocate(size) : nullptr;
}

void GeFree(void* block) {
  if (Host* h = H()) h->Release(block);
}

void GeOutput(int32_t audience, int32_t meta, const char* text, const char* file, int32_t line) {
  GuardVoid([&] {
    if (Host* h = H()) h->Output(audience, meta, text, file, line);
  });
}

void GeEventAdd(int32_t flags) {
  GuardVoid([&] {
    if (Host* h = H()) h->PostEvent(flags);
  });
}

// ---- Bc ------------------------------------------------------------------------

double BcGetFloat(const VxContainer* bc, int32_t id, double def) {
  // The getters share one rule: a null container answers with the caller's default, just like a
  // container that has nothing to offer.
  return bc != nullptr ? bc->GetFloat(id, def) : def;
}

int32_t BcGetInt32(const VxContainer* bc, int32_t id, int32_t def) {
  return bc != nullptr ? bc->GetInt32(id, def) : def;
}

int32_t BcGetBool(const VxContainer* bc, int32_t id, int32_t def) {
  // The default is reduced to true or false first and the answer to 1 or 0, so a default of 5 on a
  // null container returns 1.
  return (bc != nullptr ? bc->GetBool(id, def != 0) : def != 0) ? 1 : 0;
}

void BcGetVector(const VxContainer* bc, int32_t id, const VxVector* def, VxVector* out) {
  if (out == nullptr) return;
  // The default is copied before out is written, so def and out may point at the same vector. A
  // null def counts as 0, 0, 0.
  const VxVector fallback = def != nullptr ? *def : VxVector{0.0, 0.0, 0.0};
  *out = bc != nullptr ? bc->GetVector(id, fallback) : fallback;
}

// The pointer is borrowed from the container and must not be passed to GdFree. A caller that needs
// the value beyond the next change of the container should copy it.
const VxData* BcGetData(const VxContainer* bc, int32_t id) {
  return bc != nullptr ? bc->GetData(id) : nullptr;
}

// The setters return 1 once the value is stored. The answer 0 covers a null container as well as
// an exception, and the caller cannot tell them apart.
int32_t BcSetFloat(VxContainer* bc, int32_t id, double value) {
  return Guard(0, [&] {
    if (bc == nullptr) return 0;
    bc->SetFloat(id, value);
    return 1;
  });
}

int32_t BcSetInt32(VxContainer* bc, int32_t id, int32_t value) {
  return Guard(0, [&] {
    if (bc == nullptr) return 0;
    bc->SetInt32(id, value);
    return 1;
  });
}

int32_t BcSetBool(VxContainer* bc, int32_t id, int32_t value) {
  return Guard(0, [&] {
    if (bc == nullptr) return 0;
    // Any non-zero value is stored as true, so 2 and 1 have the same effect.
    bc->SetBool(id, value != 0);
    return 1;
  });
}

int32_t BcSetVector(VxContainer* bc, int32_t id, const VxVector* value) {
  return Guard(0, [&] {
    if (bc == nullptr || value == nullptr) return 0;
    bc->SetVector(id, *value);
    return 1;
  });
}

int32_t BcSetData(VxContainer* bc, int32_t id, const VxData* value) {
  return Guard(0, [&] {
    if (bc == nullptr || value == nullptr) return 0;
    // Copy first: value may be the very value stored under id.
    VxData copy(*value);
    bc->SetData(id, copy);
    return 1;
  });
}

int32_t BcSetLink(VxContainer* bc, int32_t id, VxNode* node) {
  return Guard(0, [&] {
    if (bc == nullptr) return 0;
    // A null node is passed on rather than refused, unlike the null values in BcSetVector and
    // BcSetData.
    bc->SetLink(id, node);
    return 1;
  });
}

// ---- Gd ------------------------------------------------------------------------

VxData* GdAlloc() {
  Host* h = H();
  // A host can simulate a failed allocation through this flag; without a host the allocation goes
  // ahead. The caller owns the result and returns it through GdFree.
  if (h != nullptr && h->Faults().failDataAlloc) return nullptr;
  return new (std::nothrow) VxData();
}

void GdFree(VxData* data) {
  delete data;
}

// A null pointer reads as a value of type VX_DA_NIL, so callers need no separate null test before
// looking at the type.
int32_t GdGetType(const VxData* data) {
  return data != nullptr ? data->Type() : VX_DA_NIL;
}

int32_t GdSetInt32(VxData* data, int32_t value) {
  if (data == nullptr) return 0;
  data->SetInt32(value);
  return 1;
}

int32_t GdSetCustomData(VxData* data, int32_t kind, const void* custom) {
  return Guard(0, [&] {
    // The kind is all that tells what the untyped pointer refers to, so it must be checked before
    // the cast. Gradients are the one kind handled; another kind returns 0 and leaves the value
    // alone.
    if (data == nullptr || custom == nullptr || kind != VX_CUSTOMDATA_GRADIENT) return 0;
    data->SetGradient(*static_cast<const VxGradient*>(custom));
    return 1;
  });
}

void* GdGetCustomData(const VxData* data, int32_t kind) {
  if (data == nullptr || kind != VX_CUSTOMDATA_GRADIENT) return nullptr;
  // The value owns the gradient; the table hands it out for reading and
  // for the value's owner to edit.
  return const_cast<VxGradient*>(data->GetGradient());
}

// The link belongs to the value and is only borrowed. Its target is not looked up here;
// LsResolveLink does that.
const VxLink* GdGetLink(const VxData* data) {
  return data != nullptr ? data->GetLink() : nullptr;
}

// ---- Bl ------------------------------------------------------------------------

int32_t BlGetType(const VxNode* node) {
  return node != nullptr ? node->Type() : 0;
}

// Hands out the live container. Edits made through it take effect at once but are not logged in
// the node's writes_, as WriteParameter does.
VxContainer* BlGetContainer(VxNode* node) {
  return node != nullptr ? &node->Container() : nullptr;
}

VxNode* BlGetOwner(const VxNode* node) {
  return node != nullptr ? node->GetOwner() : nullptr;
}

// Goes by the node's place in a tree, so a freshly created or removed node gives null even though
// a document owns it.
VxNode* BlGetDocument(const VxNode* node) {
  return node != nullptr ? node->GetDocument() : nullptr;
}

VxNode* BlClone(const VxNode* node, int32_t flags, void* trans) {
  (void)flags;
  (void)trans;
  // The type is spelled out because a bare nullptr would make the result type std::nullptr_t,
  // which cannot carry a node.
  return Guard<VxNode*>(nullptr, [&]() -> VxNode* {
    Host* h = H();
    return h != nullptr ? h->Clone(node) : nullptr;
  });
}

void BlRemove(VxNode* node) {
  GuardVoid([&] {
    // Goes through the node's home document, so it works without a current host. The node stays
    // owned there and still has to be destroyed if it is no longer wanted.
    if (node != nullptr && node->Kind() != NodeKind::kDocument) node->Home().Remove(node);
  });
}

void BlDestroy(VxNode* node) {
  GuardVoid([&] {
    if (node == nullptr) return;
    if (node->Kind() == NodeKind::kDocument) {
      Note("Bl.Destroy of a document (ignored)");
      return;
    }
    // Only reports the misuse. Document::Destroy does the unlinking itself and then deletes the
    // node together with its children.
    if (node->InTree()) Note("Bl.Destroy of a node still in a tree: unlinked first");
    node->Home().Destroy(node);
  });
}

int32_t BlSendMessage(VxNode* node, int32_t id, void* data) {
  return Guard(0, [&] {
    Host* h = H();
    return h != nullptr ? h->SendMessage(node, id, data) : 0;
  });
}

// The default answer for a message. It equals what VxNode::ReceiveMessage returns for nodes that
// are not shaders, and it neither logs the message nor calls back into the node.
int32_t BlBaseMessage(VxNode* node, int32_t id, void* data) {
  (void)node;
  (void)id;
  (void)data;
  return 1;
}

int32_t BlSetParameter(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags) {
  return Guard(0, [&] {
    Host* h = H();
    return h != nullptr ? h->SetParameter(node, path, value, flags) : 0;
  });
}

// ---- Mt ------------------------------------------------------------------------

VxChannel* MtGetChannel(VxNode* material, int32_t channelId) {
  // A null node and a node of another kind both end as a null material, so a module may ask any
  // node for a channel.
  Material* m = material != nullptr ? material->AsMaterial() : nullptr;
  return m != nullptr ? m->Channel(channelId) : nullptr;
}

VxNode* MtChannelGetShader(const VxChannel* channel) {
  if (channel == nullptr || channel->material == nullptr) return nullptr;
  // Resolved on each call from the material's link, so a channel pointer that the module has kept
  // still reports the shader now in use.
  return channel->material->ChannelShader(channel->id);
}

void MtInsertShader(VxNode* material, VxNode* shader, VxNode* pred) {
  GuardVoid([&] {
    Material* m = material != nullptr ? material->AsMaterial() : nullptr;
    // The function has no result, so this note is the one sign of a refusal. Causes include a
    // shader from another document or of a kind that cannot be a child.
    if (m == nullptr || !m->InsertShader(shader, pred)) {
      Note("Mt.InsertShader refused: not a material, or a node that cannot be inserted");
    }
  });
}

void MtUpdate(VxNode* material, int32_t flags) {
  GuardVoid([&] {
    Material* m = material != nullptr ? material->AsMaterial() : nullptr;
    if (m == nullptr) {
      Note("Mt.Update of a node that is not a material");
      return;
    }
    m->RecordUpdate(flags);
  });
}

// ---- Ls ------------------------------------------------------------------------

VxLayer* LsFirstLayer(const VxNode* layerShader) {
  // Anything but a layer shader gives null, which a module sees as an empty layer list.
  const LayerShader* ls = layerShader != nullptr ? layerShader->AsLayerShader() : nullptr;
  return ls != nullptr ? ls->FirstLayer() : nullptr;
}

// Together with LsFirstLayer this forms the walk: start there and repeat until null. The layer's
// owner does the search, so no iterator state exists between calls.
VxLayer* LsNextLayer(const VxLayer* layer) {
  return layer != nullptr && layer->owner != nullptr ? layer->owner->NextLayer(layer) : nullptr;
}

int32_t LsGetLayerKind(const VxLayer* layer) {
  return layer != nullptr ? layer->kind : 0;
}

int32_t LsGetLayerParameter(const VxLayer* layer, int32_t id, VxData* out) {
  return Guard(0, [&] {
    if (layer == nullptr || out == nullptr) return 0;
    const VxData* d = layer->params.GetData(id);
    // A missing parameter returns 0 and leaves out as it was; on success the caller receives its
    // own copy.
    if (d == nullptr) return 0;
    *out = *d;
    return 1;
  });
}

// Turns a stored uid back into a node. A link whose target was destroyed finds nothing and gives
// null.
VxNode* LsResolveLink(const VxLink* link, const VxNode* doc, int32_t typeFilter) {
  Host* h = H();
  if (h == nullptr || link == nullptr || doc == nullptr) return nullptr;
  VxNode* node = h->FindNode(link->targetUid);
  // Tests the tree the node is in now, not the document that owns it, so a target that has been
  // removed from its tree does not resolve.
  if (node == nullptr || node->GetDocument() != doc) return nullptr;
  // A filter of 0 accepts nodes of every type.
  if (typeFilter != 0 && node->Type() != typeFilter) return nullptr;
  return node;
}

// ---- Dc ------------------------------------------------------------------------

VxNode* DcGetActiveRenderSettings(const VxNode* document) {
  // The kind must be tested before the static_cast below, since the module can pass any node. The
  // answer is null once the settings node has been removed.
  if (document == nullptr || document->Kind() != NodeKind::kDocument) return nullptr;
  return static_cast<const Document*>(document)->ActiveRenderSettings();
}

// ---- Gr ------------------------------------------------------------------------

VxGradient* GrAlloc() {
  // Follows GdAlloc: a flag lets the host simulate failure, and the caller returns the gradient
  // through GrFree.
  Host* h = H();
  if (h != nullptr && h->Faults().failGradientAlloc) return nullptr;
  return new (std::nothrow) VxGradient();
}

void GrFree(VxGradient* gradient) {
  delete gradient;
}

int32_t GrSetInt32(VxGradient* gradient, int32_t id, int32_t value) {
  return Guard(0, [&] {
    if (gradient == nullptr) return 0;
    gradient->SetInt32(id, value);
    return 1;
  });
}

int32_t GrInsertKnot(VxGradient* gradient, const VxGradientKnot* knot) {
  // Failure is -1 here, not 0 as in the other guarded functions of this group, and it serves both
  // a null argument and an exception.
  return Guard(-1, [&] {
    if (gradient == nullptr || knot == nullptr) return -1;
    return gradient->InsertKnot(*knot);
  });
}

int32_t GrGetKnotCount(const VxGradient* gradient) {
  return gradient != nullptr ? gradient->KnotCount() : 0;
}

int32_t GrGetKnot(const VxGradient* gradient, int32_t index, VxGradientKnot* out) {
  return gradient != nullptr && gradient->GetKnot(index, out) ? 1 : 0;
}

// Returns an object with one reference, which the caller gives back through GrRelease. It takes a
// pointer to the gradient's prepared knots rather than copying them, so the gradient has to
// outlive its use and stay unedited meanwhile.
VxGradientRender* GrPrepareRenderData(const VxGradient* gradient, const VxInitRenderStruct* irs) {
  (void)irs;  // the host's gradients need nothing from the set-up record
  // Fault flags are only read here (relaxed loads of rarely written flags).
  bool empty = false;
  if (Host* h = H()) {
    // The first flag makes the call fail outright; the second still yields an object, but one with
    // a null knot pointer and a count of 0.
    if (h->Faults().failPrepareRenderData.load(std::memory_order_relaxed)) return nullptr;
    empty = h->Faults().emptyRenderData.load(std::memory_order_relaxed);
  }
  return AcquireRenderData(gradient, empty);
}

// The caller must already hold a reference, and each call needs a matching GrRelease.
void GrAddRef(VxGradientRender* render) {
  AddRefRenderData(render);
}

// At the last release the object goes to the free list of the thread that releases it, which need
// not be the thread that prepared it. It must not be used after the caller's own release.
void GrRelease(VxGradientRender* render) {
  ReleaseRenderData(render);
}

// Called per sample, hence no Guard and no host lookup. A null render writes 0, 0, 0; a null out
// is ignored.
void GrCalcGradientPixel(const VxGradientRender* render, double pos, VxVector* out) {
  // Made in place, so that the lookup writes the caller's colour itself: an
  // assignment would go through a temporary, one more store and load
  // between the lookup and the shader's finishing of every sample.
  if (out != nullptr) new (out) VxVector(RenderDataColour(render, pos));
}

// ---- Ns ------------------------------------------------------------------------

int32_t NsInitFbm(double* table, int32_t maxOctaves, double lacunarity, double increment) {
  return InitFbm(table, maxOctaves, lacunarity, increment);
}

// The table must have been filled by NsInitFbm beforehand. Neither noise function needs a host, so
// both work without one.
double NsFbm(const double* table, const VxVector* p, double octaves) {
  return Fbm(table, p, octaves);
}

// ---- Pl ------------------------------------------------------------------------

int32_t PlRegisterDescription(int32_t pluginId, const VxDescription* description) {
  return Guard(0, [&] {
    Host* h = H();
    return h != nullptr ? h->RegisterDescription(pluginId, description) : 0;
  });
}

// The registered callbacks are later copied into each shader node created for the plug-in, so a
// node calls through its own copy and not through the record.
int32_t PlRegisterPlugin(int32_t kind, int32_t pluginId, const char* name, int32_t info,
                         const VxShaderCallbacks* callbacks, const char* descriptionName,
                         int32_t reserved) {
  (void)reserved;
  return Guard(0, [&] {
    Host* h = H();
    return h != nullptr ? h->RegisterPlugin(kind, pluginId, name, info, callbacks, descriptionName)
                        : 0;
  });
}

int32_t PlUnregisterDescription(int32_t pluginId) {
  return Guard(0, [&] {
    Host* h = H();
    return h != nullptr ? h->UnregisterDescription(pluginId) : 0;
  });
}

// ---- FL ------------------------------------------------------------------------

const char* FlGetModuleDirectory() {
  Host* h = H();
  return h != nullptr ? h->ModuleDirectory().c_str() : "";
}

char* FlReadFile(const char* path, size_t maxLength, size_t* length) {
  return Guard<char*>(nullptr, [&]() -> char* {
    Host* h = H();
    if (h == nullptr) {
      // Without a host the length is set to 0 along with the null result, so a caller that looks
      // at the length alone does not read a stale one.
      if (length != nullptr) *length = 0;
      return nullptr;
    }
    return h->ReadFile(path, maxLength, length);
  });
}

// ---- the tables ------------------------------------------------------------------

const t_C4DOS_Ge kGe = {sizeof(t_C4DOS_Ge), GeGetVersion, GeAlloc, GeFree, GeOutput, GeEventAdd};
// The tables are filled by position, so the entries must follow the field order of their struct.
// The first field holds the table's own size.
const t_C4DOS_Bc kBc = {sizeof(t_C4DOS_Bc), BcGetFloat,  BcGetInt32, BcGetBool,
                        BcGetVector,        BcGetData,   BcSetFloat, BcSetInt32,
                        BcSetBool,          BcSetVector, BcSetData,  BcSetLink};
const t_C4DOS_Gd kGd = {sizeof(t_C4DOS_Gd), GdAlloc,         GdFree,          GdGetType,
                        GdSetInt32,         GdSetCustomData, GdGetCustomData, GdGetLink};
const t_C4DOS_Bl kBl = {sizeof(t_C4DOS_Bl), BlGetType,     BlGetContainer, BlGetOwner,
                        BlGetDocument,      BlClone,       BlRemove,       BlDestroy,
                        BlSendMessage,      BlBaseMessage, BlSetParameter};
const t_C4DOS_Mt kMt = {sizeof(t_C4DOS_Mt), MtGetChannel, MtChannelGetShader, MtInsertShader,
                        MtUpdate};
const t_C4DOS_Ls kLs = {sizeof(t_C4DOS_Ls), LsFirstLayer,        LsNextLayer,
                        LsGetLayerKind,     LsGetLayerParameter, LsResolveLink};
const t_C4DOS_Dc kDc = {sizeof(t_C4DOS_Dc), DcGetActiveRenderSettings};
// Order matters most here: GrAddRef and GrRelease have the same signature, so swapping them would
// still compile and would upset the reference counts.
const t_C4DOS_Gr kGr = {sizeof(t_C4DOS_Gr),
                        GrAlloc,
                        GrFree,
                        GrSetInt32,
                        GrInsertKnot,
                        GrGetKnotCount,
                        GrGetKnot,
                        GrPrepareRenderData,
                        GrAddRef,
                        GrRelease,
                        GrCalcGradientPixel};
const t_C4DOS_Ns kNs = {sizeof(t_C4DOS_Ns), NsInitFbm, NsFbm};
const t_C4DOS_Pl kPl = {sizeof(t_C4DOS_Pl), PlRegisterDescription, PlRegisterPlugin,
                        PlUnregisterDescription};
const t_C4DOS_FL kFl = {sizeof(t_C4DOS_FL), FlGetModuleDirectory, FlReadFile};

}  // namespace

namespace detail {

// The tables are constants with static lifetime, so the returned struct can be copied freely and
// its pointers stay valid while this code is loaded. Bindings differ in nothing but the API level.
VxHostBinding MakeBinding(int32_t apiLevel) {
  VxHostBinding b{};
  b.size = sizeof(VxHostBinding);
  b.abiVersion = VX_ABI_VERSION;
  b.apiLevel = apiLevel;
  b.ge = &kGe;
  b.bc = &kBc;
  b.gd = &kGd;
  b.bl = &kBl;
  b.mt = &kMt;
  b.ls = &kLs;
  b.dc = &kDc;
  b.gr = &kGr;
  b.ns = &kNs;
  b.pl = &kPl;
  b.fl = &kFl;
  return b;
}

size_t TableSize(int index) {
  // The sizes are in the order in which MakeBinding sets the table pointers: index 0 is Ge, 2 is
  // Gd and 10 is FL. A new table has to be added at the same position in both. An index outside
  // the range, such as -1, gives 0.
  static const size_t kSizes[Host::kTableCount] = {
      sizeof(t_C4DOS_Ge), sizeof(t_C4DOS_Bc), sizeof(t_C4DOS_Gd), sizeof(t_C4DOS_Bl),
      sizeof(t_C4DOS_Mt), sizeof(t_C4DOS_Ls), sizeof(t_C4DOS_Dc), sizeof(t_C4DOS_Gr),
      sizeof(t_C4DOS_Ns), sizeof(t_C4DOS_Pl), sizeof(t_C4DOS_FL)};
  return index >= 0 && index < Host::kTableCount ? kSizes[index] : 0;
}

}  // namespace detail
}  // namespace vxhost
