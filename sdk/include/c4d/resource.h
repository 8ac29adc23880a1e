// The module resource set: a string table and parameter descriptions, read
// from a text file in the module's res directory.
//
// The format is documented in sdk/src/resource_parser.cpp and at the top of
// res/module.res. ParseResourceSet is a pure function of the text, so it can
// be tested and fuzzed on its own; the loader around it reads the file once
// per module life through the host's file service.
#ifndef VELORIX_SDK_C4D_RESOURCE_H
#define VELORIX_SDK_C4D_RESOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "c4d_types.h"

namespace c4d {

struct ResourceChoice {
  int32_t value = 0;
  std::string label;
};

// One element of a description: a parameter, or a group (VX_PARAM_GROUP).
struct ResourceParam {
  int32_t id = 0;
  int32_t type = 0;     // VX_PARAM_*
  int32_t groupId = 0;  // enclosing group, 0 for the top level
  std::string name;
  std::string label;
  double defaultValue[3] = {0.0, 0.0, 0.0};
  double minValue = 0.0;
  double maxValue = 0.0;
  double step = 0.0;
  bool hasRange = false;
  std::vector<ResourceChoice> choices;
};

struct ResourceDescription {
  std::string name;
  std::vector<ResourceParam> params;  // in file order

  const ResourceParam* Find(int32_t id) const noexcept;
};

struct ResourceString {
  int32_t id = 0;
  std::string text;
};

struct ResourceSet {
  std::vector<ResourceString> strings;
  std::vector<ResourceDescription> descriptions;

  const std::string* FindString(int32_t id) const noexcept;
  const ResourceDescription* FindDescription(std::string_view name) const noexcept;
};

// Bounds the parser enforces.
struct ResourceLimits {
  static constexpr size_t kMaxTextBytes = 1u << 20;
  static constexpr size_t kMaxLineBytes = 1024;
  static constexpr size_t kMaxTokensPerLine = 16;
  static constexpr size_t kMaxStringBytes = 255;
  static constexpr size_t kMaxNameBytes = 63;
  static constexpr size_t kMaxStrings = 1024;
  static constexpr size_t kMaxDescriptions = 16;
  static constexpr size_t kMaxElements = 512;
  static constexpr size_t kMaxChoices = VX_DESC_MAX_CHOICES;
};

// Parses a whole resource file. On success fills *out and answers true; on
// any error answers false, leaves *out empty and, when error is not null,
// describes the first error ("line 12: ..."). Never throws; text need not be
// terminated and may contain any bytes.
bool ParseResourceSet(const char* text, size_t length, ResourceSet* out,
                      std::string* error) noexcept;

// Name of the resource file inside the resource directory.
inline constexpr const char* kResourceFileName = "module.res";

// Loads <module directory>/<directory>/module.res through the host's file
// service, at most once per module life: later calls answer the first
// outcome. [main-thread]
bool LoadModuleResources(const char* directory) noexcept;

// True while a loaded resource set is held.
bool AreModuleResourcesLoaded() noexcept;

// The string with that id from the loaded set; "" when absent or not loaded.
const char* LoadResourceString(int32_t id) noexcept;

// The description of that name from the loaded set, or null.
const ResourceDescription* FindModuleDescription(const char* name) noexcept;

namespace internal {
// Forgets the loaded set; the next LoadModuleResources starts afresh.
void ReleaseModuleResources() noexcept;
}  // namespace internal

}  // namespace c4d

#endif
