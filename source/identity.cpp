// The module's identity, declared into g_maxon when the module file loads.
#include "c4d/module.h"

VX_MODULE_IDENTITY("dev.velorix.rings")
