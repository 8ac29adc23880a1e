// Loading of the module resource set, once per module life.
#include <cstdlib>
#include <cstring>
#include <new>

#include "c4d/binding.h"
#include "c4d/memory.h"
#include "c4d/resource.h"

namespace c4d {
namespace {

enum class LoadState { kNotTried, kLoaded, kFailed };

// Module routines run one at a time (the host does not overlap them), so
// plain state is enough.
LoadState g_loadState = LoadState::kNotTried;
// The SDK's own storage comes from the C allocator, as the parser's does;
// the host's allocator is for the module's objects.
ResourceSet* g_resources = nullptr;

ResourceSet* NewSet() noexcept {
  void* storage = std::malloc(sizeof(ResourceSet));
  return storage == nullptr ? nullptr : ::new (storage) ResourceSet();
}

void DeleteSet(ResourceSet*& set) noexcept {
  if (set == nullptr) return;
  set->~ResourceSet();
  std::free(set);
  set = nullptr;
}

bool LoadOnce(const char* directory) noexcept {
  const t_C4DOS_FL* fl = FlTable();
  if (directory == nullptr || fl == nullptr || fl->GetModuleDirectory == nullptr ||
      fl->ReadFile == nullptr)
    return false;
  const char* moduleDirectory = fl->GetModuleDirectory();
  if (moduleDirectory == nullptr) return false;
  // <module directory>/<directory>/module.res
  const size_t a = std::strlen(moduleDirectory);
  const size_t b = std::strlen(directory);
  const size_t c = std::strlen(kResourceFileName);
  const size_t size = a + 1 + b + 1 + c + 1;
  auto* path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) return false;
  std::memcpy(path, moduleDirectory, a);
  path[a] = '/';
  std::memcpy(path + a + 1, directory, b);
  path[a + 1 + b] = '/';
  std::memcpy(path + a + 2 + b, kResourceFileName, c + 1);
  size_t length = 0;
  // A file above the parser's limit is refused after that many bytes, not
  // read whole first.
  char* text = fl->ReadFile(path, ResourceLimits::kMaxTextBytes, &length);
  std::free(path);
  if (text == nullptr) return false;
  ResourceSet* set = NewSet();
  const bool parsed = set != nullptr && ParseResourceSet(text, length, set, nullptr);
  Free(text);
  if (!parsed) {
    DeleteSet(set);
    return false;
  }
  g_resources = set;
  return true;
}

}  // namespace

bool LoadModuleResources(const char* directory) noexcept {
  if (g_loadState == LoadState::kNotTried)
    g_loadState = LoadOnce(directory) ? LoadState::kLoaded : LoadState::kFailed;
  return g_loadState == LoadState::kLoaded;
}

bool AreModuleResourcesLoaded() noexcept {
  return g_resources != nullptr;
}

const char* LoadResourceString(int32_t id) noexcept {
  if (g_resources == nullptr) return "";
  const ResourceText* text = g_resources->FindString(id);
  return text == nullptr ? "" : text->c_str();
}

const ResourceDescription* FindModuleDescription(const char* name) noexcept {
  if (g_resources == nullptr || name == nullptr) return nullptr;
  return g_resources->FindDescription(name);
}

namespace internal {
void ReleaseModuleResources() noexcept {
  DeleteSet(g_resources);
  g_loadState = LoadState::kNotTried;
}
}  // namespace internal

}  // namespace c4d
