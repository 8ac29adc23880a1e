// Fuzzes the bounded JSON reader and the preset parser behind it: the input
// is the text of a preset file or of an image's kept settings.
//
// Oracles besides "no crash, no sanitizer report, nothing thrown": both
// value types agree on whether the text is read; a value read is at most
// kMaxDepth deep and reads back from its own dump unchanged; every message
// is printable ASCII; the preset parser refuses what the reader refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/presets.h"
#include "json/bounded_json.h"

namespace {

size_t Depth(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : v) {
    const size_t d = Depth(item);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

void CheckPrintable(const std::string& message) {
  if (message.empty()) std::abort();
  for (const char c : message) {
    if (c < 0x20 || c > 0x7e) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json plain;
  nlohmann::ordered_json ordered;
  std::string plainError, orderedError;
  const bool plainOk = vxjson::Read(text, &plain, &plainError);
  const bool orderedOk = vxjson::Read(text, &ordered, &orderedError);
  if (plainOk != orderedOk) std::abort();
  if (plainOk) {
    if (Depth(plain) > vxjson::kMaxDepth) std::abort();
    nlohmann::json again;
    std::string error;
    if (!vxjson::Read(plain.dump(), &again, &error) || again != plain) std::abort();
  } else {
    CheckPrintable(plainError);
    if (plainError != orderedError) std::abort();
  }
  std::vector<vxcli::Edit> edits;
  std::string error;
  vxcli::PresetLook look;
  const bool parsed = vxcli::ParsePresetJson(text, "f", &edits, &error, &look);
  if (parsed && !plainOk) std::abort();
  if (!parsed && error.empty()) std::abort();
  return 0;
}
