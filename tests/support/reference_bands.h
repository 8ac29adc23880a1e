// The seeded band generator written from the behaviour description, for the
// suites that check the module's band lists: any draw, start or width found
// on its own by jumping the generator ahead, so long lists can be checked
// entry by entry. The parameters are the values as stored (band width in
// thousandths, position variation in hundredths).
#ifndef VELORIX_TESTS_SUPPORT_REFERENCE_BANDS_H
#define VELORIX_TESTS_SUPPORT_REFERENCE_BANDS_H

#include <cstdint>

namespace vxtest {

// The generator's value r of draw n (n = 1 is the first draw after seeding),
// found by composing the generator's affine step rather than drawing n
// times.
double BandDraw(int32_t seed, uint64_t n);

// Entry i of the start list and entry j of the width list of a generation of
// count bands, each from its own draw (the starts take draws 1..count, the
// widths the count draws after them).
double BandStart(int32_t seed, int32_t count, double innerRadius, double positionVariationParam,
                 uint64_t i);
double BandWidth(int32_t seed, int32_t count, double widthParam, double widthVariation, uint64_t j);

}  // namespace vxtest

#endif
