// A UTF-8 path as the wide string the Windows file and library calls take.
#ifndef VELORIX_HOST_SRC_WIDE_PATH_H
#define VELORIX_HOST_SRC_WIDE_PATH_H

#ifdef _WIN32
#include <string>

namespace vxhost {

// Empty when path is not valid UTF-8.
std::wstring Widen(const std::string& path);

}  // namespace vxhost
#endif

#endif
