// Loading of the module resource set, once per module life.
#include <memory>
#include <string>

#include "c4d/binding.h"
#include "c4d/memory.h"
#include "c4d/resource.h"

namespace c4d {
namespace {

enum class LoadState { kNotTried, kLoaded, kFailed };

// Module routines run one at a time (the host does not overlap them), so
// plain state is enough.
LoadState g_loadState = LoadState::kNotTried;
std::unique_ptr<ResourceSet> g_resources;

bool LoadOnce(const char* directory) noexcept {
  const t_C4DOS_FL* fl = FlTable();
  if (directory == nullptr || fl == nullptr || fl->GetModuleDirectory == nullptr ||
      fl->ReadFile == nullptr)
    return false;
  const char* moduleDirectory = fl->GetModuleDirectory();
  if (moduleDirectory == nullptr) return false;
  try {
    std::string path = moduleDirectory;
    path += '/';
    path += directory;
    path += '/';
    path += kResourceFileName;
    auto set = std::make_unique<ResourceSet>();
    size_t length = 0;
    char* text = fl->ReadFile(path.c_str(), &length);
    if (text == nullptr) return false;
    // Nothing below throws before the block is returned.
    const bool parsed = ParseResourceSet(text, length, set.get(), nullptr);
    Free(text);
    if (!parsed) return false;
    g_resources = std::move(set);
    return true;
  } catch (...) {
    return false;
  }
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
  const std::string* text = g_resources->FindString(id);
  return text == nullptr ? "" : text->c_str();
}

const ResourceDescription* FindModuleDescription(const char* name) noexcept {
  if (g_resources == nullptr || name == nullptr) return nullptr;
  return g_resources->FindDescription(name);
}

namespace internal {
void ReleaseModuleResources() noexcept {
  g_resources.reset();
  g_loadState = LoadState::kNotTried;
}
}  // namespace internal

}  // namespace c4d
