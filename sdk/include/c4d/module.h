// The module side of c4d_main: the three routines a module defines, its
// identity declaration, and the dispatcher behind the entry.
#ifndef VELORIX_SDK_C4D_MODULE_H
#define VELORIX_SDK_C4D_MODULE_H

#include <cstdint>

#include "c4d_entry.h"

// Defined by the module. The host does not overlap the calls.
bool ModuleStart();                          // start: true when the module started
bool ModuleMessage(int32_t id, void* data);  // module message: true when handled
void ModuleEnd();                            // the end that balances the first bind

namespace c4d {
namespace internal {

struct ModuleRoutines {
  bool (*start)();
  bool (*message)(int32_t id, void* data);
  void (*end)();
};

// The work of c4d_main: binding checks and counting, forwarding to the
// routines, release of the module's resources after the balancing end.
// Answers a VX_RESULT_* code; never throws.
int32_t Dispatch(const VxModuleRecord& record, const ModuleRoutines& routines, int32_t action,
                 void* p1, void* p2, void* p3) noexcept;

// Copies id into record->moduleId (cut to fit, always terminated); false
// when it had to be cut or is empty.
bool DeclareModuleId(VxModuleRecord* record, const char* id) noexcept;

}  // namespace internal
}  // namespace c4d

// Declares the module's reverse-domain identifier into g_maxon when the
// module file is loaded, before the host's first entry call. Use once, at
// namespace scope, in one source of the module.
#define VX_MODULE_IDENTITY(id)                                                      \
  namespace {                                                                       \
  struct VxModuleIdentity {                                                         \
    VxModuleIdentity() noexcept { ::c4d::internal::DeclareModuleId(&g_maxon, id); } \
  };                                                                                \
  [[maybe_unused]] const VxModuleIdentity vxModuleIdentity;                         \
  }

#endif
