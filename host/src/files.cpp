// vxhost::Host: the module directory and file reads on behalf of modules.
#include "vxhost/host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "vxhost/module_file.h"

namespace vxhost {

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

}  // namespace vxhost
