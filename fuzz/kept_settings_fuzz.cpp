// Fuzzes the settings readers of PNG and OpenEXR files: the input is the
// file, read through a stream in memory.
//
// Oracles besides "no crash, no sanitizer report, nothing thrown": an
// answer either way, with a message on refusal; settings read are at most
// the settings limit; and what they hold goes through the preset parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/kept_settings.h"
#include "cli/presets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* file = fmemopen(&bytes[0], bytes.size(), "rb");
  if (!file) return 0;
  std::string text;
  std::string why;
  const bool ok = vxcli::ReadKeptSettings(file, &text, &why);
  std::fclose(file);
  if (!ok) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (text.size() > vxcli::kMaxPresetFileBytes) std::abort();
  std::vector<vxcli::Edit> edits;
  std::string error;
  if (!vxcli::ParsePresetJson(text, "f", &edits, &error) && error.empty()) std::abort();
  return 0;
}
