// OpenEXR's 16-bit half floats.
#ifndef VELORIX_TOOLS_OUTPUT_HALF_H
#define VELORIX_TOOLS_OUTPUT_HALF_H

#include <cstdint>

namespace vxout {

// The bits of the half float nearest value, ties to even: infinities past
// the largest half, NaN as NaN. Only in builds with OpenEXR
// (VELORIX_HAVE_EXR).
uint16_t HalfBits(double value);

}  // namespace vxout

#endif
