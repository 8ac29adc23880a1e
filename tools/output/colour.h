// The sRGB transfer, and the PNG sample of a linear value.
#ifndef VELORIX_TOOLS_OUTPUT_COLOUR_H
#define VELORIX_TOOLS_OUTPUT_COLOUR_H

#include <cstddef>
#include <cstdint>

#include "image/render_look.h"

namespace vxout {

// IEC 61966-2-1: the value clamped to [0, 1] (NaN as 0), then 12.92 v up to
// 0.0031308 and 1.055 v^(1/2.4) - 0.055 above it.
double SrgbEncode(double linear);

// The PNG sample of a colour channel: sRGB-encoded (srgb) or as it is (raw),
// then clamped, scaled to 0..maxValue and rounded (vximage::Quantize). Alpha
// is never encoded: pass kRaw for it.
// For 8 bits in sRGB it looks the sample up in a table of the thresholds
// between samples, which gives what PngSampleDirect computes.
uint16_t PngSample(double value, uint16_t maxValue, vximage::ColourSpace space);

// The same by the formula, sample by sample.
uint16_t PngSampleDirect(double value, uint16_t maxValue, vximage::ColourSpace space);

// PngSample of each of n values, written to out[0 .. n): a whole row at a
// time, in loops without calls or data-dependent branches.
void PngSamples(const double* values, size_t n, uint16_t maxValue, vximage::ColourSpace space,
                uint16_t* out);

}  // namespace vxout

#endif
