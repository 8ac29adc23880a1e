// vxhost::Host: the binding, documents and node services; memory, console,
// registry and files live in host_memory.cpp, console.cpp, registry.cpp and
// files.cpp.
#include "vxhost/host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host_memory.h"
#include "host_tables.h"
#include "vxhost/module.h"

namespace vxhost {
namespace {

std::atomic<Host*> g_current{nullptr};

}  // namespace

void FaultPlan::Reset() {
  failGradientAlloc = false;
  failPrepareRenderData = false;
  emptyRenderData = false;
  failClone = false;
  refuseDescription = false;
  refusePlugin = false;
  failFileRead = false;
  failDataAlloc = false;
}

Host::Host() : memory_(new MemoryState()) {
  Host* expected = nullptr;
  // The exchange succeeds only while the slot is null, so of two constructors racing on different
  // threads just one can win.
  if (!g_current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr,
                 "vxhost: a second Host was created while another is alive; the service "
                 "tables reach one host only\n");
    std::abort();
  }
  binding_ = detail::MakeBinding(apiLevel_);
}

// The loop below ends because each Unload calls DetachModule, which takes the module off modules_.
// g_current is cleared last, so Current() still finds this host while modules and documents are
// torn down.
Host::~Host() {
  // Modules first: their nodes' data objects go back through the modules'
  // Free callbacks while the code is mapped.
  while (!modules_.empty()) modules_.back()->Unload();
  documents_.clear();
  g_current.store(nullptr);
}

Host* Host::Current() {
  return g_current.load(std::memory_order_acquire);
}

// Reaches later binds only: Module::Bind hands out its own copy of the binding, so a module
// already bound keeps the level it was given.
void Host::SetApiLevel(int32_t level) {
  apiLevel_ = level;
  binding_.apiLevel = level;
}

// The index order must stay the same as in the slots array of Module::Bind and in
// detail::TableSize.
const void* Host::TableAt(const VxHostBinding& b, int index) {
  switch (index) {
    case 0:
      return b.ge;
    case 1:
      return b.bc;
    case 2:
      return b.gd;
    case 3:
      return b.bl;
    case 4:
      return b.mt;
    case 5:
      return b.ls;
    case 6:
      return b.dc;
    case 7:
      return b.gr;
    case 8:
      return b.ns;
    case 9:
      return b.pl;
    case 10:
      return b.fl;
    default:
      return nullptr;
  }
}

// ---- Scenes ----------------------------------------------------------------------

Document& Host::NewDocument() {
  documents_.push_back(std::unique_ptr<Document>(new Document(this)));
  return *documents_.back();
}

// Finds the document by address and destroys it with its unique_ptr, so doc dangles once this
// returns. A document this host does not own leaves the list unchanged.
void Host::DestroyDocument(Document& doc) {
  documents_.erase(
      std::remove_if(documents_.begin(), documents_.end(),
                     [&doc](const std::unique_ptr<Document>& d) { return d.get() == &doc; }),
      documents_.end());
}

std::vector<Document*> Host::Documents() const {
  std::vector<Document*> out;
  for (const auto& d : documents_) out.push_back(d.get());
  return out;
}

// Uid 0 is what an empty VxLink holds, so it must never match a node.
VxNode* Host::FindNode(uint64_t uid) const {
  if (uid == 0) return nullptr;
  for (const auto& d : documents_) {
    if (VxNode* n = d->FindByUid(uid)) return n;
  }
  return nullptr;
}

// Matching is by the origin pointer alone. Null is turned away first, since it would otherwise
// match the nodes whose Origin() is null.
void Host::ReleaseNodesOf(const void* origin) {
  if (origin == nullptr) return;
  for (const auto& d : documents_) {
    for (ShaderNode* s : d->ShaderNodes()) {
      if (s->Origin() == origin) s->ReleaseData();
    }
  }
}

// A second attach of the same module adds no second entry; detaching one that is not listed does
// nothing.
void Host::AttachModule(Module* module) {
  if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) {
    modules_.push_back(module);
  }
}

void Host::DetachModule(Module* module) {
  modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
}

// ---- Node services -----------------------------------------------------------------

VxNode* Host::Clone(const VxNode* node) {
  if (node == nullptr) return nullptr;
  // The diagnostic lets a test tell an injected refusal from a null that the node's own Clone
  // answered.
  if (faults_.failClone) {
    Diagnose("Bl.Clone refused by the fault plan");
    return nullptr;
  }
  return node->Clone();
}

int32_t Host::SendMessage(VxNode* node, int32_t id, void* data) {
  return node != nullptr ? node->ReceiveMessage(id, data) : 0;
}

int32_t Host::SetParameter(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags) {
  return node != nullptr ? node->WriteParameter(path, value, flags) : 0;
}

// ---- Editor calls --------------------------------------------------------------------

int32_t Host::GetEnabling(VxNode* node, int32_t paramId) {
  // A null node and a node that is no shader both answer -1, where SendMessage, SetParameter and
  // PressButton answer 0 for null.
  ShaderNode* s = node != nullptr ? node->AsShader() : nullptr;
  return s != nullptr ? s->Enabling(paramId) : -1;
}

int32_t Host::PressButton(VxNode* node, int32_t buttonId) {
  return node != nullptr ? node->PressButton(buttonId) : 0;
}

int32_t Host::GetRenderInfo(VxNode* node) {
  ShaderNode* s = node != nullptr ? node->AsShader() : nullptr;
  return s != nullptr ? s->RenderInfo() : -1;
}

}  // namespace vxhost
