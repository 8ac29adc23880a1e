// The module's two exported symbols. Built as an object library so that the
// linker keeps them although nothing in the module refers to them.
#include "c4d/module.h"

#ifndef VELORIX_API_LEVEL
#error "VELORIX_API_LEVEL (the lowest host API level accepted) comes from the build"
#endif

extern "C" {

VX_EXPORT VxModuleRecord g_maxon = {VX_MODULE_RECORD_MAGIC,
                                    static_cast<uint32_t>(sizeof(VxModuleRecord)),
                                    VX_ABI_VERSION,
                                    VELORIX_API_LEVEL,
                                    {0}};

VX_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3) {
  static const c4d::internal::ModuleRoutines routines = {&ModuleStart, &ModuleMessage, &ModuleEnd};
  return c4d::internal::Dispatch(g_maxon, routines, action, p1, p2, p3);
}

}  // extern "C"
