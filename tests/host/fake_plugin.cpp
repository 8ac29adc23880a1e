/*
 * Supplies shader callbacks that record how a host drives them and give recognisable answers.
 * Register clears the shared record, then hands the host the table that Callbacks fills. Later
 * calls from the host update that record, and tests read or steer it through Calls. Because the
 * record is global, registering again wipes earlier counts. Alloc and Free reach memory through
 * the current host, so one must be current whenever they run.
 */
#include "fake_plugin.h"

#include <cmath>

namespace fake {
namespace {

Counters g_calls;

VxNodeData* Alloc(VxNode* node) {
  (void)node;
  // Counted before memory is requested, so a failed allocation is counted too.
  ++g_calls.alloc;
  vxhost::Host* host = vxhost::Host::Current();
  void* block = host->Binding().ge->Alloc(sizeof(Data));
  if (block == nullptr) return nullptr;
  Data* d = static_cast<Data*>(block);
  // InitRender and Output test this marker to recognise a block made here.
  d->magic = kDataMagic;
  d->initialised = 0;
  return reinterpret_cast<VxNodeData*>(d);
}

void Free(VxNodeData* data) {
  ++g_calls.free;
  vxhost::Host::Current()->Binding().ge->Free(data);
}

Data* Of(VxNodeData* data) {
  return reinterpret_cast<Data*>(data);
}
const Data* Of(const VxNodeData* data) {
  return reinterpret_cast<const Data*>(data);
}

int32_t Init(VxNodeData* data, VxNode* node) {
  (void)node;
  ++g_calls.init;
  Of(data)->initialised = 1;
  return 1;
}

int32_t Message(VxNodeData* data, VxNode* node, int32_t id, void* msgData) {
  (void)data;
  (void)node;
  ++g_calls.message;
  g_calls.lastMessage = id;
  // Only this message's data is read as a VxDescriptionCommand; other ids leave lastButton alone.
  if (id == VX_MSG_DESCRIPTION_COMMAND && msgData != nullptr) {
    g_calls.lastButton = static_cast<const VxDescriptionCommand*>(msgData)->id.levels[0].id;
  }
  return 7;  // a distinctive answer, so tests see it is this callback's
}

int32_t GetEnabling(VxNodeData* data, VxNode* node, const VxDescId* id) {
  (void)data;
  (void)node;
  ++g_calls.enabling;
  // A path that is not exactly one level deep is recorded as -1, though the answer still uses its
  // first level.
  g_calls.lastEnablingId = id->depth == 1 ? id->levels[0].id : -1;
  return id->levels[0].id % 2;  // odd ids enabled
}

int32_t InitRender(VxNodeData* data, VxNode* node, const VxInitRenderStruct* irs) {
  (void)node;
  ++g_calls.initRender;
  g_calls.lastIrs = *irs;
  // Tests set initRenderAnswer to play a failing shader; -99 means the block lacks the marker.
  return Of(data)->magic == kDataMagic ? g_calls.initRenderAnswer : -99;
}

void FreeRender(VxNodeData* data, VxNode* node) {
  (void)data;
  (void)node;
  ++g_calls.freeRender;
}

void Output(const VxNodeData* data, VxNode* node, const VxChannelData* cd, VxVector* out) {
  (void)node;
  // Relaxed order is enough, as the number is only a tally and publishes no other data between
  // threads.
  g_calls.output.fetch_add(1, std::memory_order_relaxed);
  if (Of(data)->magic != kDataMagic) return;
  // For example, p.x = 0.75 and p.y = 0.5 give x = 0.5, y = 0 and r = 0.5, so the colour is (0.5,
  // 0.25, p.z).
  if (g_calls.radialColour) {
    const double x = 2.0 * cd->p.x - 1.0;
    const double y = 2.0 * cd->p.y - 1.0;
    const double r = std::sqrt(y * y + x * x);
    *out = VxVector{r, r * r, cd->p.z};
    return;
  }
  out->x = cd->p.x;
  out->y = cd->p.y;
  out->z = cd->p.x * cd->p.y;
}

int32_t GetRenderInfo(VxNodeData* data, VxNode* node) {
  (void)data;
  (void)node;
  return VX_SHADERINFO_ALPHA_SUPPORT;
}

}  // namespace

void Counters::Reset() {
  alloc = 0;
  free = 0;
  init = 0;
  message = 0;
  enabling = 0;
  initRender = 0;
  freeRender = 0;
  output = 0;
  radialColour = false;
  // The -1 values mean that nothing has been recorded yet.
  lastMessage = -1;
  lastButton = -1;
  lastEnablingId = -1;
  lastIrs = VxInitRenderStruct{};
  initRenderAnswer = VX_INITRENDER_OK;
}

Counters& Calls() {
  return g_calls;
}

VxShaderCallbacks Callbacks() {
  VxShaderCallbacks cb{};
  cb.size = sizeof(VxShaderCallbacks);
  cb.abiVersion = VX_ABI_VERSION;
  cb.Alloc = Alloc;
  cb.Free = Free;
  cb.Init = Init;
  cb.Message = Message;
  cb.GetEnabling = GetEnabling;
  cb.InitRender = InitRender;
  cb.FreeRender = FreeRender;
  cb.Output = Output;
  cb.GetRenderInfo = GetRenderInfo;
  return cb;
}

bool Register(vxhost::Host& host, int32_t pluginId) {
  // Cleared before registering, so callbacks the host makes during registration would still be
  // counted.
  g_calls.Reset();
  const VxShaderCallbacks cb = Callbacks();
  return host.RegisterPlugin(VX_PLUGIN_SHADER, pluginId, "Fake", 0, &cb, "XFake") == 1;
}

}  // namespace fake
