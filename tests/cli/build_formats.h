// Which image formats this build of the tool writes. A cross build has no
// libpng or OpenEXR for its target and writes PFM only; a case that names a
// .png or .exr output fails there on the format before anything else.
#ifndef VELORIX_TESTS_CLI_BUILD_FORMATS_H
#define VELORIX_TESTS_CLI_BUILD_FORMATS_H

#include <string>
#include <vector>

#include "image/image.h"

namespace vxtest {

inline bool EndsWith(const std::string& text, const char* tail) {
  const std::string t = tail;
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// True when args name an output of a format this build cannot write.
inline bool NamesAnUnwritableFormat(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (EndsWith(a, ".png") && !vximage::PngSupported()) return true;
    if (EndsWith(a, ".exr") && !vximage::ExrSupported()) return true;
  }
  return false;
}

}  // namespace vxtest

#endif
