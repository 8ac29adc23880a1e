/*
 * Implements an in-memory host for the module tests: plain functions fill the host's function
 * tables, and the FakeHost constructor gathers those tables into one binding. A test binds it
 * through Dispatch, after which calls made through the tables land in these functions. They find
 * the current FakeHost through one global pointer, read its failure switches and record what was
 * asked, so that tests can inspect it afterwards. Only one FakeHost may therefore exist at a time,
 * and it must outlive all calls through its tables.
 */
#include "fake_host.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fake {
namespace {

// Set by the constructor and cleared by the destructor. H() dereferences it unchecked, so a table
// function called with no FakeHost alive would crash.
FakeHost* g_host = nullptr;

VxModuleRecord g_record = {
    VX_MODULE_RECORD_MAGIC, sizeof(VxModuleRecord), VX_ABI_VERSION, 2025100, {0}};

FakeHost& H() {
  return *g_host;
}

// ---- Ge
int32_t GetVersion() {
  return H().version;
}
// Calls and the largest request are recorded before any refusal, so failed requests count too.
// failAllocNumber counts from 1 and fails a single call: with 3, the third request returns null
// and the fourth can succeed again. Zero or less turns it off.
void* Alloc(size_t size) {
  FakeHost& h = H();
  ++h.allocCalls;
  if (size > h.largestRequest) h.largestRequest = size;
  if (h.failAllAllocs || size > h.maxBlockBytes) return nullptr;
  if (h.failAllocNumber > 0 && static_cast<long>(h.allocCalls) == h.failAllocNumber) return nullptr;
  // malloc(0) may return null, which a caller would take for a failure; asking for one byte avoids
  // that. The recorded size stays 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) h.liveBlocks[block] = size;
  return block;
}
// Erasing the block from liveBlocks leaves there just what has not been freed, which is how a leak
// shows.
void Free(void* block) {
  if (block == nullptr) return;
  H().liveBlocks.erase(block);
  std::free(block);
}
void Output(int32_t audience, int32_t meta, const char* text, const char* file, int32_t line) {
  H().console.push_back(ConsoleLine{audience, meta, text, file, line});
}
void EventAdd(int32_t) {
  ++H().eventAdds;
}

// ---- Bc
const VxContainer::Entry* Find(const VxContainer* bc, int32_t id, int32_t type) {
  // An entry of another type counts as missing, so the getters return the caller's default instead
  // of converting: an id written by SetInt32 and read by GetFloat gives def.
  auto it = bc->entries.find(id);
  if (it == bc->entries.end() || it->second.type != type) return nullptr;
  return &it->second;
}
double GetFloat(const VxContainer* bc, int32_t id, double def) {
  const auto* e = Find(bc, id, VX_DA_FLOAT);
  return e != nullptr ? e->f : def;
}
int32_t GetInt32(const VxContainer* bc, int32_t id, int32_t def) {
  const auto* e = Find(bc, id, VX_DA_INT32);
  return e != nullptr ? e->i : def;
}
int32_t GetBool(const VxContainer* bc, int32_t id, int32_t def) {
  const auto* e = Find(bc, id, VX_DA_BOOL);
  return e != nullptr ? e->i : def;
}
void GetVector(const VxContainer* bc, int32_t id, const VxVector* def, VxVector* out) {
  const auto* e = Find(bc, id, VX_DA_VECTOR);
  *out = e != nullptr ? e->v : *def;
}
const VxData* GetData(const VxContainer* bc, int32_t id) {
  auto it = bc->entries.find(id);
  // Tests the type inside data, not the entry's own type. The scalar and vector setters fill only
  // their own field, while SetData and SetLink fill data. The pointer refers into the container,
  // so erasing the entry invalidates it.
  if (it == bc->entries.end() || it->second.data.type == VX_DA_NIL) return nullptr;
  return &it->second.data;
}
int32_t SetFloat(VxContainer* bc, int32_t id, double value) {
  VxContainer::Entry e;
  e.type = VX_DA_FLOAT;
  e.f = value;
  bc->entries[id] = e;
  return 1;
}
int32_t SetInt32(VxContainer* bc, int32_t id, int32_t value) {
  VxContainer::Entry e;
  e.type = VX_DA_INT32;
  e.i = value;
  bc->entries[id] = e;
  return 1;
}
int32_t SetBool(VxContainer* bc, int32_t id, int32_t value) {
  VxContainer::Entry e;
  e.type = VX_DA_BOOL;
  e.i = value != 0 ? 1 : 0;
  bc->entries[id] = e;
  return 1;
}
int32_t SetVector(VxContainer* bc, int32_t id, const VxVector* value) {
  VxContainer::Entry e;
  e.type = VX_DA_VECTOR;
  e.v = *value;
  bc->entries[id] = e;
  return 1;
}
int32_t SetData(VxContainer* bc, int32_t id, const VxData* value) {
  VxContainer::Entry e;
  e.type = value->type;
  e.data = *value;
  bc->entries[id] = e;
  return 1;
}
int32_t SetLink(VxContainer* bc, int32_t id, VxNode* node) {
  VxContainer::Entry e;
  e.type = VX_DA_LINK;
  // The type is set at both levels because the readers look in different places: GetData and
  // DataGetLink check data.type, while Find checks the entry's.
  e.data.type = VX_DA_LINK;
  e.data.link.target = node;
  bc->entries[id] = e;
  return 1;
}

// ---- Gd
VxData* DataAlloc() {
  // Obeys failAllAllocs but bypasses Alloc, so these objects do not shift the count that
  // failAllocNumber refers to. liveData tracks them instead.
  if (H().failAllAllocs) return nullptr;
  ++H().liveData;
  return new VxData();
}
void DataFree(VxData* data) {
  --H().liveData;
  delete data;
}
int32_t DataGetType(const VxData* data) {
  return data->type;
}
int32_t DataSetInt32(VxData* data, int32_t value) {
  data->type = VX_DA_INT32;
  data->i = value;
  return 1;
}
int32_t DataSetCustom(VxData* data, int32_t kind, const void* custom) {
  if (kind != VX_CUSTOMDATA_GRADIENT) return 0;
  data->type = kind;
  // Copies the gradient, so the caller keeps its own and still has to release it. Setting type to
  // the kind is what lets DataGetCustom find it again.
  data->gradient = *static_cast<const VxGradient*>(custom);
  return 1;
}
void* DataGetCustom(const VxData* data, int32_t kind) {
  if (data->type != kind || kind != VX_CUSTOMDATA_GRADIENT) return nullptr;
  return const_cast<VxGradient*>(&data->gradient);
}
const VxLink* DataGetLink(const VxData* data) {
  return (data->type == VX_DA_LINK && data->link.target != nullptr) ? &data->link : nullptr;
}

// ---- Bl
int32_t NodeType(const VxNode* node) {
  return node->type;
}
VxContainer* NodeContainer(VxNode* node) {
  return &node->bc;
}
VxNode* NodeOwner(const VxNode* node) {
  return node->owner;
}
VxNode* NodeDocument(const VxNode* node) {
  return node->document;
}
int32_t NodeBaseMessage(VxNode* node, int32_t, void*) {
  ++node->baseMessages;
  return 1;
}
int32_t NodeSetParameter(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags) {
  // The write is only logged; the node's container keeps its old value. A value that is not an
  // integer is logged as -999.
  node->writes.push_back(VxNode::Write{*path, value->type == VX_DA_INT32 ? value->i : -999, flags});
  return 1;
}

// Copies the type and the container only; owner, document, layers and channels stay at their
// defaults. The host's clones list owns the copy, so the returned pointer must not be deleted by
// the caller. Non-zero flags or a translation object give null.
VxNode* NodeClone(const VxNode* node, int32_t flags, void* trans) {
  if (H().failClone || flags != 0 || trans != nullptr) return nullptr;
  auto copy = std::make_unique<VxNode>();
  copy->type = node->type;
  copy->bc = node->bc;
  H().clones.push_back(std::move(copy));
  return H().clones.back().get();
}
void NodeRemove(VxNode* node) {
  // Only marks the node, so a test can still inspect it afterwards. ChannelShader reads this mark
  // and reports a channel with a removed shader as empty.
  node->removed = true;
}
void NodeDestroy(VxNode* node) {
  node->destroyed = true;
}
int32_t NodeSendMessage(VxNode* node, int32_t id, void* data) {
  // The sign records whether data came along: id 5 is logged as 5 with a null pointer and as -5
  // with data.
  node->sentMessages.push_back(data == nullptr ? id : -id);
  return 1;
}

// ---- Mt
VxChannel* GetChannel(VxNode* material, int32_t id) {
  auto it = material->channels.find(id);
  return it == material->channels.end() ? nullptr : &it->second;
}
VxNode* ChannelShader(const VxChannel* channel) {
  return (channel->shader != nullptr && !channel->shader->removed) ? channel->shader : nullptr;
}
void InsertShader(VxNode* material, VxNode* shader, VxNode* pred) {
  // A null predecessor means the head of the list, so inserting A and then B gives B, A. With a
  // predecessor nothing is inserted.
  if (pred == nullptr) material->shaders.insert(material->shaders.begin(), shader);
}
void Update(VxNode* material, int32_t flags) {
  material->updates.push_back(flags);
}

// ---- Ls
VxLayer* FirstLayer(const VxNode* node) {
  return node->layers.empty() ? nullptr : node->layers.front().get();
}
VxLayer* NextLayer(const VxLayer* layer) {
  return const_cast<VxLayer*>(layer->next);
}
int32_t LayerKind(const VxLayer* layer) {
  return layer->kind;
}
int32_t LayerParameter(const VxLayer* layer, int32_t id, VxData* out) {
  // Only the link parameter is answered; otherwise out is left untouched and 0 returned. A link to
  // a null shader still returns 1, and DataGetLink then turns it into null.
  if (id != VX_LAYER_PARAM_LINK || !layer->hasLink) return 0;
  out->type = VX_DA_LINK;
  out->link.target = layer->shader;
  return 1;
}
VxNode* Resolve(const VxLink* link, const VxNode*, int32_t) {
  return link->target;
}

// ---- Dc
VxNode* RenderSettings(const VxNode* document) {
  return document->renderSettings;
}

// ---- Gr
VxGradient* GradientAlloc() {
  if (H().failAllAllocs) return nullptr;
  ++H().liveGradients;
  return new VxGradient();
}
void GradientFree(VxGradient* g) {
  --H().liveGradients;
  delete g;
}
int32_t GradientSetInt32(VxGradient* g, int32_t id, int32_t value) {
  g->settings[id] = value;
  return 1;
}
int32_t GradientInsertKnot(VxGradient* g, const VxGradientKnot* knot) {
  g->knots.push_back(*knot);
  return static_cast<int32_t>(g->knots.size() - 1);
}
VxGradientRender* Prepare(const VxGradient* g, const VxInitRenderStruct* irs) {
  // Refuses a caller whose structure size or version differs from this host's, which checks that
  // the module fills both fields before preparing.
  if (H().failPrepare || irs->size != sizeof(VxInitRenderStruct) || irs->version != H().version)
    return nullptr;
  ++H().prepared;
  auto* render = new VxGradientRender();
  // Borrowed, not copied: the gradient must stay alive as long as this render data is in use.
  render->gradient = g;
  return render;
}
void RenderRelease(VxGradientRender* render) {
  ++H().released;
  // prepared and released count calls, while the object itself goes only when its last reference
  // does.
  if (--render->refs == 0) delete render;
}
void CalcPixel(const VxGradientRender*, double pos, VxVector* out) {
  *out = VxVector{pos, 0.5, 0.25};
}

// ---- Ns
int32_t InitFbm(double* table, int32_t maxOctaves, double lacunarity, double increment) {
  H().initFbmMaxOctaves = maxOctaves;
  H().initFbmLacunarity = lacunarity;
  H().initFbmIncrement = increment;
  // Fills the whole table with 1, 2, 3 and so on, giving each entry a distinct known value. The
  // arguments are kept for the test to check.
  for (int i = 0; i < VX_FBM_TABLE_SIZE; ++i) table[i] = 1.0 + i;
  return 1;
}
double Fbm(const double*, const VxVector* p, double octaves) {
  H().lastFbmPoint = *p;
  H().lastFbmOctaves = octaves;
  return H().fbmValue;
}

// ---- Pl
int32_t RegisterDescription(int32_t pluginId, const VxDescription* d) {
  if (H().refuseDescription) return 0;
  RegisteredDescription copy;
  copy.pluginId = pluginId;
  copy.name = d->name;
  for (int32_t i = 0; i < d->paramCount; ++i) {
    VxDescParam p = d->params[i];
    auto keep = [&copy](const char* s) {
      // Each string gets its own heap object, so the c_str() pointers stay valid when the vector
      // grows and when copy is moved into descriptions. Strings held directly in the vector could
      // move their short text and leave the pointers dangling.
      copy.strings.push_back(std::make_unique<std::string>(s));
      return copy.strings.back()->c_str();
    };
    p.name = keep(p.name);
    p.label = keep(p.label);
    for (int32_t c = 0; c < p.choiceCount; ++c) p.choices[c].label = keep(p.choices[c].label);
    copy.params.push_back(p);
  }
  H().descriptions.push_back(std::move(copy));
  return 1;
}
int32_t RegisterPlugin(int32_t kind, int32_t id, const char* name, int32_t info,
                       const VxShaderCallbacks* callbacks, const char* descriptionName, int32_t) {
  if (H().refusePlugin) return 0;
  H().plugins.push_back(Registration{kind, id, name, info, callbacks, descriptionName});
  return 1;
}

// ---- FL
const char* ModuleDirectory() {
  return H().moduleDirectory.c_str();
}
char* ReadFile(const char* path, size_t maxLength, size_t* length) {
  // Recorded before any failure, so a test can check the limit even when the read is refused.
  H().lastReadLimit = maxLength;
  if (H().failFileRead) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file over the limit is refused, not truncated; one of exactly maxLength bytes passes.
  if (text.size() > maxLength) return nullptr;
  // Going through Alloc makes the block subject to the allocation failure switches and puts it in
  // liveBlocks, so the caller must release it with Free. It has no terminating null; length gives
  // its size.
  char* block = static_cast<char*>(Alloc(text.size()));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.data(), text.size());
  *length = text.size();
  return block;
}

bool RoutineStart() {
  ++H().starts;
  return H().startAnswer;
}
bool RoutineMessage(int32_t id, void*) {
  H().messages.push_back(id);
  return H().messageAnswer;
}
void RoutineEnd() {
  ++H().ends;
}

}  // namespace

// The tables and the binding are members, and the binding points at its siblings, so a copied
// FakeHost would still point into the first one. Tables written as one braced list depend on field
// order; the others are cleared and then filled by name, leaving unnamed entries null.
FakeHost::FakeHost() {
  g_host = this;
  ge = t_C4DOS_Ge{sizeof(t_C4DOS_Ge), &GetVersion, &Alloc, &Free, &Output, &EventAdd};
  bc = t_C4DOS_Bc{sizeof(t_C4DOS_Bc), &GetFloat, &GetInt32, &GetBool,   &GetVector, &GetData,
                  &SetFloat,          &SetInt32, &SetBool,  &SetVector, &SetData,   &SetLink};
  gd = t_C4DOS_Gd{sizeof(t_C4DOS_Gd), &DataAlloc,     &DataFree,      &DataGetType,
                  &DataSetInt32,      &DataSetCustom, &DataGetCustom, &DataGetLink};
  bl = t_C4DOS_Bl{};
  bl.size = sizeof(t_C4DOS_Bl);
  bl.GetType = &NodeType;
  bl.GetContainer = &NodeContainer;
  bl.GetOwner = &NodeOwner;
  bl.GetDocument = &NodeDocument;
  bl.BaseMessage = &NodeBaseMessage;
  bl.SetParameter = &NodeSetParameter;
  bl.Clone = &NodeClone;
  bl.Remove = &NodeRemove;
  bl.Destroy = &NodeDestroy;
  bl.SendMessage = &NodeSendMessage;
  mt = t_C4DOS_Mt{};
  mt.size = sizeof(t_C4DOS_Mt);
  mt.GetChannel = &GetChannel;
  mt.ChannelGetShader = &ChannelShader;
  mt.InsertShader = &InsertShader;
  mt.Update = &Update;
  ls = t_C4DOS_Ls{sizeof(t_C4DOS_Ls), &FirstLayer,     &NextLayer,
                  &LayerKind,         &LayerParameter, &Resolve};
  dc = t_C4DOS_Dc{sizeof(t_C4DOS_Dc), &RenderSettings};
  gr = t_C4DOS_Gr{};
  gr.size = sizeof(t_C4DOS_Gr);
  gr.Alloc = &GradientAlloc;
  gr.Free = &GradientFree;
  gr.SetInt32 = &GradientSetInt32;
  gr.InsertKnot = &GradientInsertKnot;
  gr.PrepareRenderData = &Prepare;
  gr.Release = &RenderRelease;
  gr.CalcGradientPixel = &CalcPixel;
  ns = t_C4DOS_Ns{sizeof(t_C4DOS_Ns), &InitFbm, &Fbm};
  pl = t_C4DOS_Pl{sizeof(t_C4DOS_Pl), &RegisterDescription, &RegisterPlugin, nullptr};
  fl = t_C4DOS_FL{sizeof(t_C4DOS_FL), &ModuleDirectory, &ReadFile};
  // version is copied here. Changing the member later affects GetVersion and the check in Prepare,
  // but not the binding.
  binding = VxHostBinding{sizeof(VxHostBinding),
                          VX_ABI_VERSION,
                          version,
                          &ge,
                          &bc,
                          &gd,
                          &bl,
                          &mt,
                          &ls,
                          &dc,
                          &gr,
                          &ns,
                          &pl,
                          &fl};
}

FakeHost::~FakeHost() {
  // Balance whatever the test left bound, so the next test starts unbound.
  while (Dispatch(VX_ACTION_END) == VX_RESULT_OK) {
  }
  // Cleared only after the loop, because ending the module can call RoutineEnd and Free, which
  // still need the host.
  g_host = nullptr;
}

int32_t FakeHost::Dispatch(int32_t action, void* p1, void* p2) {
  return c4d::internal::Dispatch(g_record, Routines(), action, p1, p2, nullptr);
}

int32_t FakeHost::Bind() {
  return Dispatch(VX_ACTION_BIND, &binding);
}
int32_t FakeHost::End() {
  return Dispatch(VX_ACTION_END);
}

FakeHost* FakeHost::Current() {
  return g_host;
}

c4d::internal::ModuleRoutines FakeHost::Routines() {
  return c4d::internal::ModuleRoutines{&RoutineStart, &RoutineMessage, &RoutineEnd};
}

const VxModuleRecord& FakeHost::Record() {
  return g_record;
}

}  // namespace fake

void VxNode::AddLayer(VxNode* shader, int32_t kind) {
  auto layer = std::make_unique<VxLayer>();
  layer->kind = kind;
  layer->shader = shader;
  // Linked before the push, while back() is still the previous layer. Each layer is its own heap
  // object, so next stays valid when the vector reallocates. The node owns its layers but not
  // their shaders, which the caller must keep alive.
  if (!layers.empty()) layers.back()->next = layer.get();
  layers.push_back(std::move(layer));
}
