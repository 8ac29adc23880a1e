// Presets: the named ones (presets/named.h) and the preset file
// (presets/file.h), for the code that uses both.
#ifndef VELORIX_TOOLS_CLI_PRESETS_H
#define VELORIX_TOOLS_CLI_PRESETS_H

#include "cli/presets/file.h"
#include "cli/presets/named.h"

#endif
