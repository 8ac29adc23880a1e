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
#include <cstring>

#include "c4d_types.h"

namespace c4d {

// Text held by a ResourceSet: NUL-terminated, valid while the set lives.
struct ResourceText {
  const char* data = "";
  size_t size = 0;

  const char* c_str() const noexcept { return data; }
  bool empty() const noexcept { return size == 0; }
  bool Equals(const char* s, size_t n) const noexcept {
    return n == size && (n == 0 || std::memcmp(data, s, n) == 0);
  }
  friend bool operator==(const ResourceText& a, const ResourceText& b) noexcept {
    return a.Equals(b.data, b.size);
  }
  friend bool operator==(const ResourceText& a, const char* b) noexcept {
    return b != nullptr && a.Equals(b, std::strlen(b));
  }
  friend bool operator!=(const ResourceText& a, const ResourceText& b) noexcept {
    return !(a == b);
  }
  friend bool operator!=(const ResourceText& a, const char* b) noexcept { return !(a == b); }
};

// A run of items inside a ResourceSet's storage.
template <class T>
struct ResourceSpan {
  T* items = nullptr;
  size_t count = 0;

  T* begin() const noexcept { return items; }
  T* end() const noexcept { return items + count; }
  size_t size() const noexcept { return count; }
  bool empty() const noexcept { return count == 0; }
  T& operator[](size_t i) const noexcept { return items[i]; }
  T& back() const noexcept { return items[count - 1]; }
};

struct ResourceChoice {
  int32_t value = 0;
  ResourceText label;
};

// One element of a description: a parameter, or a group (VX_PARAM_GROUP).
struct ResourceParam {
  int32_t id = 0;
  int32_t type = 0;     // VX_PARAM_*
  int32_t groupId = 0;  // enclosing group, 0 for the top level
  ResourceText name;
  ResourceText label;
  double defaultValue[3] = {0.0, 0.0, 0.0};
  double minValue = 0.0;
  double maxValue = 0.0;
  double step = 0.0;
  bool hasRange = false;
  ResourceSpan<ResourceChoice> choices;  // points into choiceStorage
  ResourceChoice choiceStorage[VX_DESC_MAX_CHOICES];
};

struct ResourceDescription {
  ResourceText name;
  ResourceSpan<ResourceParam> params;  // in file order

  const ResourceParam* Find(int32_t id) const noexcept;
};

struct ResourceString {
  int32_t id = 0;
  ResourceText text;
};

// A parsed resource file. It owns one block (from the C allocator) that
// holds its arrays and its text; move-only.
struct ResourceSet {
  ResourceSpan<ResourceString> strings;
  ResourceSpan<ResourceDescription> descriptions;

  ResourceSet() noexcept = default;
  ~ResourceSet();
  ResourceSet(ResourceSet&& other) noexcept;
  ResourceSet& operator=(ResourceSet&& other) noexcept;
  ResourceSet(const ResourceSet&) = delete;
  ResourceSet& operator=(const ResourceSet&) = delete;

  const ResourceText* FindString(int32_t id) const noexcept;
  const ResourceDescription* FindDescription(const char* name) const noexcept;
  const ResourceDescription* FindDescription(const char* name, size_t size) const noexcept;

  void* block = nullptr;  // storage of everything above; internal
};

// The first error a parse met: "line 12: ...".
struct ResourceError {
  char text[160] = {};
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

// Parses a whole resource file from a byte buffer. On success fills *out and
// answers true; on any error answers false, leaves *out empty and, when error
// is not null, describes the first error ("line 12: ..."). The text need not
// be terminated and may contain any bytes; the set keeps its own copy.
bool ParseResourceSet(const char* text, size_t length, ResourceSet* out,
                      ResourceError* error) noexcept;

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
