// vxhost::Host: memory, console, registry, documents and node services.
#include "vxhost/host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host_tables.h"
#include "vxhost/module.h"
#include "vxhost/module_file.h"

namespace vxhost {
namespace {

std::atomic<Host*> g_current{nullptr};

// Every Ge.Alloc block starts with this header; the magic lets Free reject
// a pointer that is not a live block instead of corrupting the heap.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  uint64_t magic;
  uint64_t size;
};
constexpr uint64_t kLiveMagic = 0x56584d454d4c4956ull;  // "VXMEMLIV"
constexpr uint64_t kFreedMagic = 0x56584d454d465245ull;

std::string OrEmpty(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

// Refused requests are counted per thread and summed when read: a module
// may ask again after every refusal (a band list asks once per draw that
// finds it full), so the refusal path writes nothing that threads share.
struct RefusalCount {
  std::thread::id thread;
  std::atomic<int64_t> count{0};  // written only by that thread
};

std::atomic<uint64_t> g_memorySerial{0};

struct Host::MemoryState {
  const uint64_t serial = g_memorySerial.fetch_add(1) + 1;  // unique for the process's life
  std::atomic<int64_t> live{0};
  std::atomic<int64_t> liveBytes{0};
  std::atomic<int64_t> total{0};
  std::mutex refusalsMutex;
  std::vector<std::unique_ptr<RefusalCount>> refusals;  // one per refusing thread
  std::atomic<int64_t> badFrees{0};
  std::atomic<int64_t> failCountdown{0};  // > 0: fail when it reaches 1
  std::atomic<bool> failAll{false};
  std::atomic<size_t> limit{kDefaultAllocationLimit};

  void CountRefusal() {
    // This thread's count for this memory state; a cached pointer from an
    // earlier host is recognised by its serial.
    thread_local uint64_t cachedSerial = 0;
    thread_local RefusalCount* cached = nullptr;
    if (cachedSerial != serial) {
      const std::thread::id self = std::this_thread::get_id();
      std::lock_guard<std::mutex> lock(refusalsMutex);
      cached = nullptr;
      for (const auto& r : refusals)
        if (r->thread == self) cached = r.get();
      if (cached == nullptr) {
        refusals.push_back(std::make_unique<RefusalCount>());
        cached = refusals.back().get();
        cached->thread = self;
      }
      cachedSerial = serial;
    }
    cached->count.store(cached->count.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  }
  int64_t Refused() {
    std::lock_guard<std::mutex> lock(refusalsMutex);
    int64_t sum = 0;
    for (const auto& r : refusals) sum += r->count.load(std::memory_order_relaxed);
    return sum;
  }
};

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

const VxDescParam* DescriptionRecord::Find(int32_t id) const {
  for (const VxDescParam& p : params) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Host::Host() : memory_(new MemoryState()) {
  Host* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr,
                 "vxhost: a second Host was created while another is alive; the service "
                 "tables reach one host only\n");
    std::abort();
  }
  binding_ = detail::MakeBinding(apiLevel_);
}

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

void Host::SetApiLevel(int32_t level) {
  apiLevel_ = level;
  binding_.apiLevel = level;
}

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

// ---- Memory ------------------------------------------------------------------

MemoryStats Host::Memory() const {
  MemoryStats s;
  s.liveBlocks = memory_->live.load();
  s.liveBytes = memory_->liveBytes.load();
  s.totalAllocations = memory_->total.load();
  s.failedAllocations = memory_->Refused();
  s.badFrees = memory_->badFrees.load();
  return s;
}

void Host::FailAllocation(int64_t n) {
  memory_->failCountdown.store(n > 0 ? n : 0);
}
void Host::FailAllAllocations(bool on) {
  memory_->failAll.store(on);
}
void Host::SetAllocationLimit(size_t bytes) {
  memory_->limit.store(bytes);
}
size_t Host::AllocationLimit() const {
  return memory_->limit.load();
}

void Host::ClearAllocationFaults() {
  memory_->failCountdown.store(0);
  memory_->failAll.store(false);
}

void* Host::Allocate(size_t size) {
  MemoryState& m = *memory_;
  bool fail = m.failAll.load();
  int64_t c = m.failCountdown.load();
  while (c > 0 && !m.failCountdown.compare_exchange_weak(c, c - 1)) {
  }
  if (c == 1) fail = true;
  if (size > m.limit.load() || size > SIZE_MAX - sizeof(BlockHeader)) fail = true;
  if (fail) {
    m.CountRefusal();
    return nullptr;
  }
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) {
    m.CountRefusal();
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->magic = kLiveMagic;
  header->size = size;
  m.live.fetch_add(1);
  m.liveBytes.fetch_add(static_cast<int64_t>(size));
  m.total.fetch_add(1);
  return header + 1;
}

void Host::Release(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kLiveMagic) {
    memory_->badFrees.fetch_add(1);
    Diagnose("Ge.Free of a block that is not a live Ge.Alloc block (ignored)");
    return;
  }
  header->magic = kFreedMagic;
  memory_->live.fetch_sub(1);
  memory_->liveBytes.fetch_sub(static_cast<int64_t>(header->size));
  std::free(header);
}

// ---- Console -------------------------------------------------------------------

std::vector<ConsoleLine> Host::Console() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_;
}

size_t Host::ConsoleCount() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_.size();
}

std::string Host::ConsoleText() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  std::string text;
  for (const ConsoleLine& l : console_) {
    text += l.text;
    text += '\n';
  }
  return text;
}

void Host::ClearConsole() {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  console_.clear();
}

void Host::SetEchoConsole(bool on) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  echoConsole_ = on;
}

void Host::Output(int32_t audience, int32_t meta, const char* text, const char* file,
                  int32_t line) {
  ConsoleLine l{audience, meta, OrEmpty(text), OrEmpty(file), line};
  std::lock_guard<std::mutex> lock(consoleMutex_);
  if (echoConsole_) {
    std::fprintf(stderr, "[console] %s (%s:%d)\n", l.text.c_str(), l.file.c_str(),
                 static_cast<int>(line));
  }
  console_.push_back(std::move(l));
}

std::vector<std::string> Host::Diagnostics() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return diagnostics_;
}

void Host::Diagnose(const std::string& text) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  if (echoConsole_) std::fprintf(stderr, "[vxhost] %s\n", text.c_str());
  diagnostics_.push_back(text);
}

void Host::ClearDiagnostics() {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  diagnostics_.clear();
}

// ---- Registry ------------------------------------------------------------------

const DescriptionRecord* Host::FindDescription(int32_t pluginId) const {
  for (const auto& d : descriptions_) {
    if (d->pluginId == pluginId) return d.get();
  }
  return nullptr;
}

const DescriptionRecord* Host::FindDescriptionByName(const std::string& name) const {
  for (const auto& d : descriptions_) {
    if (d->name == name) return d.get();
  }
  return nullptr;
}

std::vector<const DescriptionRecord*> Host::Descriptions() const {
  std::vector<const DescriptionRecord*> out;
  for (const auto& d : descriptions_) out.push_back(d.get());
  return out;
}

const PluginRecord* Host::FindPlugin(int32_t pluginId) const {
  for (const auto& p : plugins_) {
    if (p->pluginId == pluginId) return p.get();
  }
  return nullptr;
}

std::vector<const PluginRecord*> Host::Plugins() const {
  std::vector<const PluginRecord*> out;
  for (const auto& p : plugins_) out.push_back(p.get());
  return out;
}

int32_t Host::RegisterDescription(int32_t pluginId, const VxDescription* description) {
  const std::string what = "RegisterDescription(" + std::to_string(pluginId) + "): ";
  if (faults_.refuseDescription) {
    Diagnose(what + "refused by the fault plan");
    return 0;
  }
  if (description == nullptr || description->size != sizeof(VxDescription)) {
    Diagnose(what + "null description or wrong size");
    return 0;
  }
  const int32_t count = description->paramCount;
  if (count < 0 || count > 100000 || (count > 0 && description->params == nullptr)) {
    Diagnose(what + "bad parameter count or null rows");
    return 0;
  }
  auto record = std::make_unique<DescriptionRecord>();
  record->pluginId = pluginId;
  record->name = OrEmpty(description->name);
  record->origin = callingModule_;
  auto keep = [&record](const char* s) -> const char* {
    if (s == nullptr) return nullptr;
    record->strings_.push_back(std::make_unique<std::string>(s));
    return record->strings_.back()->c_str();
  };
  record->params.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    VxDescParam row = description->params[i];
    if (row.choiceCount < 0 || row.choiceCount > VX_DESC_MAX_CHOICES) {
      Diagnose(what + "row " + std::to_string(row.id) + " has a bad choice count");
      return 0;
    }
    row.name = keep(row.name);
    row.label = keep(row.label);
    for (int32_t c = 0; c < VX_DESC_MAX_CHOICES; ++c) {
      row.choices[c].label = c < row.choiceCount ? keep(row.choices[c].label) : nullptr;
      if (c >= row.choiceCount) row.choices[c].value = 0;
    }
    record->params.push_back(row);
  }
  // A later registration under the same id replaces the former one.
  descriptions_.erase(std::remove_if(descriptions_.begin(), descriptions_.end(),
                                     [pluginId](const std::unique_ptr<DescriptionRecord>& d) {
                                       return d->pluginId == pluginId;
                                     }),
                      descriptions_.end());
  descriptions_.push_back(std::move(record));
  return 1;
}

int32_t Host::RegisterPlugin(int32_t kind, int32_t pluginId, const char* name, int32_t info,
                             const VxShaderCallbacks* callbacks, const char* descriptionName) {
  const std::string what = "RegisterPlugin(" + std::to_string(pluginId) + "): ";
  if (faults_.refusePlugin) {
    Diagnose(what + "refused by the fault plan");
    return 0;
  }
  if (kind != VX_PLUGIN_SHADER) {
    Diagnose(what + "unknown plug-in kind " + std::to_string(kind));
    return 0;
  }
  if (callbacks == nullptr || callbacks->size != sizeof(VxShaderCallbacks) ||
      callbacks->abiVersion != VX_ABI_VERSION) {
    Diagnose(what + "null callbacks, wrong size or other ABI version");
    return 0;
  }
  if (callbacks->Alloc == nullptr || callbacks->Free == nullptr) {
    Diagnose(what + "callbacks without Alloc or Free");
    return 0;
  }
  for (auto it = plugins_.begin(); it != plugins_.end(); ++it) {
    if ((*it)->pluginId != pluginId) continue;
    if ((*it)->origin != callingModule_) {
      Diagnose(what + "the id is taken by another module");
      return 0;
    }
    plugins_.erase(it);  // the same module registers again: replace
    break;
  }
  auto record = std::make_unique<PluginRecord>();
  record->kind = kind;
  record->pluginId = pluginId;
  record->name = OrEmpty(name);
  record->info = info;
  record->callbacks = *callbacks;
  record->descriptionName = OrEmpty(descriptionName);
  record->origin = callingModule_;
  plugins_.push_back(std::move(record));
  return 1;
}

int32_t Host::UnregisterDescription(int32_t pluginId) {
  const auto before = descriptions_.size();
  descriptions_.erase(std::remove_if(descriptions_.begin(), descriptions_.end(),
                                     [this, pluginId](const std::unique_ptr<DescriptionRecord>& d) {
                                       return d->pluginId == pluginId &&
                                              d->origin == callingModule_;
                                     }),
                      descriptions_.end());
  return descriptions_.size() != before ? 1 : 0;
}

void Host::UnregisterOrigin(const void* origin) {
  plugins_.erase(std::remove_if(plugins_.begin(), plugins_.end(),
                                [origin](const std::unique_ptr<PluginRecord>& p) {
                                  return p->origin == origin;
                                }),
                 plugins_.end());
  descriptions_.erase(std::remove_if(descriptions_.begin(), descriptions_.end(),
                                     [origin](const std::unique_ptr<DescriptionRecord>& d) {
                                       return d->origin == origin;
                                     }),
                      descriptions_.end());
}

// ---- Files -----------------------------------------------------------------------

void Host::SetModuleDirectory(const std::string& dir) {
  moduleDirectory_ = dir;
}

char* Host::ReadFile(const char* path, size_t maxLength, size_t* length) {
  if (length != nullptr) *length = 0;
  if (faults_.failFileRead || path == nullptr) return nullptr;
  // A regular file only: a FIFO or a device would block the read for ever.
  std::FILE* f = OpenRegularFile(path, nullptr);
  if (f == nullptr) return nullptr;
  std::string content;
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n > 0) {
      if (content.size() + n > AllocationLimit() || content.size() + n > maxLength) {
        ok = false;
        break;
      }
      content.append(chunk, n);
    }
    if (n < sizeof chunk) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  if (!ok) return nullptr;
  // One byte more for a terminating NUL, handy for text files.
  char* block = static_cast<char*>(Allocate(content.size() + 1));
  if (block == nullptr) return nullptr;
  if (!content.empty()) std::memcpy(block, content.data(), content.size());
  block[content.size()] = '\0';
  if (length != nullptr) *length = content.size();
  return block;
}

// ---- Scenes ----------------------------------------------------------------------

Document& Host::NewDocument() {
  documents_.push_back(std::unique_ptr<Document>(new Document(this)));
  return *documents_.back();
}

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

VxNode* Host::FindNode(uint64_t uid) const {
  if (uid == 0) return nullptr;
  for (const auto& d : documents_) {
    if (VxNode* n = d->FindByUid(uid)) return n;
  }
  return nullptr;
}

void Host::ReleaseNodesOf(const void* origin) {
  if (origin == nullptr) return;
  for (const auto& d : documents_) {
    for (ShaderNode* s : d->ShaderNodes()) {
      if (s->Origin() == origin) s->ReleaseData();
    }
  }
}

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
  if (faults_.failClone) {
    Diagnose("Bl.Clone refused by the fault plan");
    return nullptr;
  }
  Document& home = node->Home();
  switch (node->Kind()) {
    case NodeKind::kShader: {
      const ShaderNode* src = node->AsShader();
      if (!src->HasData() || src->Callbacks().Alloc == nullptr) return nullptr;
      auto owned = std::unique_ptr<ShaderNode>(
          new ShaderNode(&home, src->PluginId(), src->Callbacks(), src->Origin()));
      ShaderNode* copy = owned.get();
      copy->Container() = src->Container();
      home.Adopt(std::move(owned));
      copy->data_ = copy->callbacks_.Alloc(copy);
      if (copy->data_ == nullptr) {
        home.Destroy(copy);
        return nullptr;
      }
      return copy;
    }
    case NodeKind::kLayerShader: {
      const LayerShader* src = node->AsLayerShader();
      LayerShader* copy = home.NewLayerShader();
      copy->Container() = src->Container();
      // Children first, so that layer links can be pointed at the copies.
      std::map<uint64_t, uint64_t> remap;
      for (VxNode* child : src->Children()) {
        VxNode* c = Clone(child);
        if (c == nullptr) {
          home.Destroy(copy);
          return nullptr;
        }
        copy->AddChild(c);
        remap[child->Uid()] = c->Uid();
      }
      for (size_t i = 0; i < src->LayerCount(); ++i) {
        const VxLayer* layer = const_cast<LayerShader*>(src)->Layer(i);
        VxLayer* l = copy->AddLayer(layer->kind);
        l->params = layer->params;
        for (int32_t id : l->params.Ids()) {
          const uint64_t uid = l->params.GetLinkUid(id);
          const auto it = remap.find(uid);
          if (uid != 0 && it != remap.end()) {
            VxData link;
            link.SetLinkUid(it->second);
            l->params.SetData(id, link);
          }
        }
      }
      return copy;
    }
    case NodeKind::kPlain: {
      VxNode* copy = home.NewPlainNode(node->Type());
      copy->Container() = node->Container();
      return copy;
    }
    default:
      return nullptr;  // documents, materials and render settings are not cloned
  }
}

int32_t Host::SendMessage(VxNode* node, int32_t id, void* data) {
  if (node == nullptr) return 0;
  node->messages_.push_back(id);
  if (ShaderNode* s = node->AsShader()) {
    if (!s->HasData() || s->Callbacks().Message == nullptr) return 0;
    return s->Callbacks().Message(s->Data(), s, id, data);
  }
  return 1;
}

int32_t Host::SetParameter(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags) {
  if (node == nullptr || path == nullptr || value == nullptr || path->depth < 1 ||
      path->depth > VX_DESCID_MAX_DEPTH) {
    return 0;
  }
  const int32_t id = path->levels[0].id;
  node->writes_.push_back(ParameterWrite{id, *value, flags});
  node->Container().SetData(id, *value);
  return 1;
}

// ---- Editor calls --------------------------------------------------------------------

int32_t Host::GetEnabling(VxNode* node, int32_t paramId) {
  ShaderNode* s = node != nullptr ? node->AsShader() : nullptr;
  if (s == nullptr || !s->HasData() || s->Callbacks().GetEnabling == nullptr) return -1;
  VxDescId id{};
  id.depth = 1;
  id.levels[0].id = paramId;
  return s->Callbacks().GetEnabling(s->Data(), s, &id);
}

int32_t Host::PressButton(VxNode* node, int32_t buttonId) {
  VxDescriptionCommand command{};
  command.id.depth = 1;
  command.id.levels[0].id = buttonId;
  return SendMessage(node, VX_MSG_DESCRIPTION_COMMAND, &command);
}

int32_t Host::GetRenderInfo(VxNode* node) {
  ShaderNode* s = node != nullptr ? node->AsShader() : nullptr;
  if (s == nullptr || !s->HasData() || s->Callbacks().GetRenderInfo == nullptr) return -1;
  return s->Callbacks().GetRenderInfo(s->Data(), s);
}

}  // namespace vxhost
