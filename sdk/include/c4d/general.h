// General host services: version, change events, render set-up records.
#ifndef VELORIX_SDK_C4D_GENERAL_H
#define VELORIX_SDK_C4D_GENERAL_H

#include "c4d/binding.h"

namespace c4d {

// The host's API level; 0 when unbound. [thread-safe]
inline int32_t GetVersion() noexcept {
  const t_C4DOS_Ge* ge = GeTable();
  return (ge != nullptr && ge->GetVersion != nullptr) ? ge->GetVersion() : 0;
}

// Posts a global change event. [main-thread]
inline void EventAdd(int32_t flags) noexcept {
  const t_C4DOS_Ge* ge = GeTable();
  if (ge != nullptr && ge->EventAdd != nullptr) ge->EventAdd(flags);
}

// A default render set-up record: its size, the host's version, everything
// else zero. [thread-safe]
inline VxInitRenderStruct DefaultInitRenderStruct() noexcept {
  VxInitRenderStruct irs{};
  irs.size = static_cast<uint32_t>(sizeof(VxInitRenderStruct));
  irs.version = GetVersion();
  return irs;
}

}  // namespace c4d

#endif
