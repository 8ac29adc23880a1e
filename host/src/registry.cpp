// vxhost::Host: registered descriptions and plug-ins.
#include "vxhost/host.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vxhost {
namespace {

// A null pointer becomes an empty string, since building std::string from null is undefined. Null
// and "" are therefore indistinguishable in the stored names.
std::string OrEmpty(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

// Linear scan in row order. Registration does not reject duplicate ids, so the first matching row
// wins. The result points into params and lasts only as long as this record and its rows.
const VxDescParam* DescriptionRecord::Find(int32_t id) const {
  for (const VxDescParam& p : params) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Each copy is its own heap object, so growth of strings_ moves only the pointers and every
// c_str() returned earlier stays valid. Null stays null here, unlike in OrEmpty.
const char* DescriptionRecord::Keep(const char* s) {
  if (s == nullptr) return nullptr;
  strings_.push_back(std::make_unique<std::string>(s));
  return strings_.back()->c_str();
}

// Registration removes any earlier record with the same id, so at most one can match. The host
// keeps ownership: replacing or unregistering the description leaves the returned pointer
// dangling.
const DescriptionRecord* Host::FindDescription(int32_t pluginId) const {
  for (const auto& d : descriptions_) {
    if (d->pluginId == pluginId) return d.get();
  }
  return nullptr;
}

// Names, unlike ids, may repeat; the earliest surviving registration wins. Registering an id again
// moves its record to the end and can change which one is found.
const DescriptionRecord* Host::FindDescriptionByName(const std::string& name) const {
  for (const auto& d : descriptions_) {
    if (d->name == name) return d.get();
  }
  return nullptr;
}

// The vector is a snapshot, but its pointers are borrowed from the host and do not keep the
// records alive.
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

// The new record is built completely before descriptions_ is touched, so a refused call leaves any
// former description of this id in place.
int32_t Host::RegisterDescription(int32_t pluginId, const VxDescription* description) {
  const std::string what = "RegisterDescription(" + std::to_string(pluginId) + "): ";
  if (faults_.refuseDescription) {
    Diagnose(what + "refused by the fault plan");
    return 0;
  }
  // The size is compared before any other field is read, because a caller built with a different
  // layout would have them at other offsets.
  if (description == nullptr || description->size != sizeof(VxDescription)) {
    Diagnose(what + "null description or wrong size");
    return 0;
  }
  const int32_t count = description->paramCount;
  // Null rows are accepted when the count is 0. The upper bound also limits the reserve below.
  if (count < 0 || count > 100000 || (count > 0 && description->params == nullptr)) {
    Diagnose(what + "bad parameter count or null rows");
    return 0;
  }
  auto record = std::make_unique<DescriptionRecord>();
  record->pluginId = pluginId;
  record->name = OrEmpty(description->name);
  record->origin = callingModule_;
  record->params.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // A copy of the caller's row; its string pointers still refer to the caller's memory until
    // Keep replaces them.
    VxDescParam row = description->params[i];
    if (row.choiceCount < 0 || row.choiceCount > VX_DESC_MAX_CHOICES) {
      Diagnose(what + "row " + std::to_string(row.id) + " has a bad choice count");
      return 0;
    }
    row.name = record->Keep(row.name);
    row.label = record->Keep(row.label);
    // Unused slots are cleared so that no caller pointer survives in them: with choiceCount 2,
    // slots 0 and 1 get kept labels, and slots from 2 on get a null label and value 0.
    for (int32_t c = 0; c < VX_DESC_MAX_CHOICES; ++c) {
      row.choices[c].label = c < row.choiceCount ? record->Keep(row.choices[c].label) : nullptr;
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
  // The short-circuit order matters: abiVersion is read only once the size has matched.
  if (callbacks == nullptr || callbacks->size != sizeof(VxShaderCallbacks) ||
      callbacks->abiVersion != VX_ABI_VERSION) {
    Diagnose(what + "null callbacks, wrong size or other ABI version");
    return 0;
  }
  if (callbacks->Alloc == nullptr || callbacks->Free == nullptr) {
    Diagnose(what + "callbacks without Alloc or Free");
    return 0;
  }
  // Ids are unique in plugins_, so the search ends at the first match. The erase invalidates the
  // iterator, which makes the break after it necessary.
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
  // The table is copied, so the caller's struct may go away after the call, but the functions it
  // points to must stay loaded while the record exists.
  record->callbacks = *callbacks;
  // Stored as text without a lookup, so the description may be registered before or after the
  // plug-in.
  record->descriptionName = OrEmpty(descriptionName);
  record->origin = callingModule_;
  plugins_.push_back(std::move(record));
  return 1;
}

// Removes the description only if the calling module registered it; an unknown id or another
// module's record gives 0. The size comparison tells whether anything was removed.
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

// Drops everything one module registered, plug-ins and descriptions alike, so no record keeps
// callbacks from that origin. Record pointers handed out earlier for it become invalid.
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

}  // namespace vxhost
