// Default operations of ShaderData, the callback trampolines and shader
// registration.
#include "c4d/shader_data.h"

#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include "c4d/binding.h"
#include "c4d/memory.h"
#include "c4d/resource.h"

namespace c4d {

bool ShaderData::SetDefaults(Node /*node*/) noexcept {
  return true;
}

// Passes the message to the host's BaseMessage and turns any nonzero answer into true. A null
// node, or a host table without that entry, counts as handled and answers true.
bool ShaderData::HandleMessage(Node node, int32_t id, void* data) noexcept {
  const t_C4DOS_Bl* bl = BlTable();
  if (!node || bl == nullptr || bl->BaseMessage == nullptr) return true;
  return bl->BaseMessage(node.Get(), id, data) != 0;
}

bool ShaderData::IsParameterEnabled(Node /*node*/, const VxDescId& /*id*/) noexcept {
  return true;
}

int32_t ShaderData::BeginRender(Node /*node*/, const VxInitRenderStruct* /*irs*/) noexcept {
  return VX_INITRENDER_OK;
}

void ShaderData::EndRender(Node /*node*/) noexcept {}

// Black is the result for a shader that does not override this; OutputThunk gives the same colour
// when it has no shader or no channel data.
VxVector ShaderData::ShadeSample(Node /*node*/, const VxChannelData& /*cd*/) const noexcept {
  return VxVector{0.0, 0.0, 0.0};
}

int32_t ShaderData::QueryRenderFlags(Node /*node*/) noexcept {
  return 0;
}

namespace {

// One registered shader per slot: the host's Alloc callback carries no user
// pointer, so each slot has its own Alloc trampoline.
constexpr size_t kSlotCount = 8;

// A null alloc marks the slot as free, so pluginId means something only while alloc is set.
struct Slot {
  int32_t pluginId;
  ShaderAllocator alloc;
};

// Zero-initialized, so every slot starts out free. The index ties a slot to its Alloc trampoline:
// AllocThunk<3> reads g_slots[3], and g_callbacks[3] points to AllocThunk<3>.
Slot g_slots[kSlotCount] = {};

// The host's data pointer is the ShaderData* that Alloc handed out.
ShaderData* From(VxNodeData* data) noexcept {
  // The cast adjusts no address, so it is valid only for the very pointer that AllocThunk
  // returned.
  return reinterpret_cast<ShaderData*>(data);
}
const ShaderData* From(const VxNodeData* data) noexcept {
  return reinterpret_cast<const ShaderData*>(data);
}

// The slot is read at call time, not when the table is built, so the constant callback table can
// exist before any shader is registered. An empty slot yields null.
template <size_t S>
VxNodeData* AllocThunk(VxNode* /*node*/) noexcept {
  const ShaderAllocator alloc = g_slots[S].alloc;
  if (alloc == nullptr) return nullptr;
  return reinterpret_cast<VxNodeData*>(alloc());
}

// Ends the life of the object that AllocThunk handed to the host; the pointer must not reach
// another trampoline afterwards.
void FreeThunk(VxNodeData* data) noexcept {
  ShaderData* shader = From(data);
  DeleteObj(shader);
}

int32_t InitThunk(VxNodeData* data, VxNode* node) noexcept {
  ShaderData* shader = From(data);
  return (shader != nullptr && shader->SetDefaults(node)) ? 1 : 0;
}

int32_t MessageThunk(VxNodeData* data, VxNode* node, int32_t id, void* msgData) noexcept {
  ShaderData* shader = From(data);
  return (shader != nullptr && shader->HandleMessage(node, id, msgData)) ? 1 : 0;
}

// Without a shader or an id the parameter counts as enabled, which matches the default of
// IsParameterEnabled.
int32_t EnablingThunk(VxNodeData* data, VxNode* node, const VxDescId* id) noexcept {
  ShaderData* shader = From(data);
  if (shader == nullptr || id == nullptr) return 1;
  return shader->IsParameterEnabled(node, *id) ? 1 : 0;
}

int32_t InitRenderThunk(VxNodeData* data, VxNode* node, const VxInitRenderStruct* irs) noexcept {
  ShaderData* shader = From(data);
  return shader != nullptr ? shader->BeginRender(node, irs) : VX_INITRENDER_OK;
}

void FreeRenderThunk(VxNodeData* data, VxNode* node) noexcept {
  ShaderData* shader = From(data);
  if (shader != nullptr) shader->EndRender(node);
}

void OutputThunk(const VxNodeData* data, VxNode* node, const VxChannelData* cd,
                 VxVector* out) noexcept {
  if (out == nullptr) return;
  const ShaderData* shader = From(data);
  if (shader == nullptr || cd == nullptr) {
    *out = VxVector{0.0, 0.0, 0.0};
    return;
  }
  // Made in place: the shader returns its colour straight into the host's
  // record; an assignment would pass it through a temporary, one more store
  // and load at the end of every sample.
  new (out) VxVector(shader->ShadeSample(node, *cd));
}

int32_t RenderInfoThunk(VxNodeData* data, VxNode* node) noexcept {
  ShaderData* shader = From(data);
  return shader != nullptr ? shader->QueryRenderFlags(node) : 0;
}

template <size_t S>
constexpr VxShaderCallbacks MakeCallbacks() noexcept {
  // The initializers are positional, so their order must follow the field order of
  // VxShaderCallbacks. Only the Alloc entry differs between slots; the others find their shader
  // through the data pointer.
  return VxShaderCallbacks{static_cast<uint32_t>(sizeof(VxShaderCallbacks)),
                           VX_ABI_VERSION,
                           &AllocThunk<S>,
                           &FreeThunk,
                           &InitThunk,
                           &MessageThunk,
                           &EnablingThunk,
                           &InitRenderThunk,
                           &FreeRenderThunk,
                           &OutputThunk,
                           &RenderInfoThunk};
}

// Expands the indices 0 to kSlotCount - 1 in order, so that entry i holds AllocThunk<i>.
template <size_t... S>
constexpr auto MakeCallbackTable(std::index_sequence<S...>) noexcept {
  return std::array<VxShaderCallbacks, sizeof...(S)>{MakeCallbacks<S>()...};
}

// Stays valid for the module's whole life in memory, as the host requires.
const std::array<VxShaderCallbacks, kSlotCount> g_callbacks =
    MakeCallbackTable(std::make_index_sequence<kSlotCount>());

// The description rows as the host reads them, in a block from the C
// allocator (null when it gives none): pointers into desc's strings.
VxDescParam* DescriptionRows(const ResourceDescription& desc) noexcept {
  // The caller must not pass an empty parameter list: malloc may answer null for zero bytes, which
  // would read as a failed allocation.
  auto* rows = static_cast<VxDescParam*>(std::malloc(desc.params.size() * sizeof(VxDescParam)));
  if (rows == nullptr) return nullptr;
  size_t count = 0;
  for (const ResourceParam& p : desc.params) {
    VxDescParam row{};
    row.id = p.id;
    row.type = p.type;
    row.groupId = p.groupId;
    row.name = p.name.c_str();
    row.label = p.label.c_str();
    // A color uses all three values; float, int32 and bool parameters carry theirs in the first.
    for (int k = 0; k < 3; ++k) row.defaultValue[k] = p.defaultValue[k];
    row.minValue = p.minValue;
    row.maxValue = p.maxValue;
    row.step = p.step;
    row.hasRange = p.hasRange ? 1 : 0;
    // The cap keeps the loop below inside row.choices; choices beyond it are left out of the row.
    const size_t choices =
        p.choices.size() < VX_DESC_MAX_CHOICES ? p.choices.size() : VX_DESC_MAX_CHOICES;
    row.choiceCount = static_cast<int32_t>(choices);
    for (size_t c = 0; c < choices; ++c) {
      row.choices[c].value = p.choices[c].value;
      row.choices[c].label = p.choices[c].label.c_str();
    }
    rows[count++] = row;
  }
  return rows;
}

bool RegisterDescription(const t_C4DOS_Pl& pl, int32_t id, const char* descriptionName) noexcept {
  VxDescParam* rows = nullptr;
  size_t count = 0;
  // A name with no loaded description is not an error: the shader is then registered with a null
  // row pointer and a count of 0, as it is for a description without parameters.
  if (const ResourceDescription* desc = FindModuleDescription(descriptionName)) {
    if (!desc->params.empty()) {
      rows = DescriptionRows(*desc);
      if (rows == nullptr) return false;
      count = desc->params.size();
    }
  }
  const VxDescription description{static_cast<uint32_t>(sizeof(VxDescription)), descriptionName,
                                  static_cast<int32_t>(count), rows};
  const bool registered = pl.RegisterDescription(id, &description) != 0;
  // The row array lives only until the host call returns, while the strings it points to belong to
  // the resource set and stay. Freeing null is harmless when there were no rows.
  std::free(rows);
  return registered;
}

}  // namespace

bool RegisterShaderPlugin(int32_t id, const char* name, int32_t info, ShaderAllocator allocFunc,
                          const char* descriptionName, int32_t reserved) noexcept {
  const t_C4DOS_Pl* pl = PlTable();
  if (allocFunc == nullptr || descriptionName == nullptr || pl == nullptr ||
      pl->RegisterDescription == nullptr || pl->RegisterPlugin == nullptr)
    return false;
  size_t slot = kSlotCount;
  // An id that already holds a slot gets it again, and only a new id takes the first free one.
  // With ids 10 and 20 in slots 0 and 1, registering 20 picks slot 1 and registering 30 picks slot
  // 2. A ninth distinct id finds none and is refused.
  for (size_t s = 0; s < kSlotCount && slot == kSlotCount; ++s)
    if (g_slots[s].alloc != nullptr && g_slots[s].pluginId == id) slot = s;
  for (size_t s = 0; s < kSlotCount && slot == kSlotCount; ++s)
    if (g_slots[s].alloc == nullptr) slot = s;
  if (slot == kSlotCount) return false;

  if (!RegisterDescription(*pl, id, descriptionName)) return false;
  // Filled before RegisterPlugin, so that an Alloc call arriving during registration already finds
  // the allocator.
  g_slots[slot] = Slot{id, allocFunc};
  if (pl->RegisterPlugin(VX_PLUGIN_SHADER, id, name != nullptr ? name : "", info,
                         &g_callbacks[slot], descriptionName, reserved) != 0)
    return true;
  // A refused shader leaves no description behind either.
  if (pl->UnregisterDescription != nullptr) pl->UnregisterDescription(id);
  return false;
}

}  // namespace c4d
