#include "bands.h"

#include <cstring>

namespace velorix {

double BandScale() noexcept {
  const uint64_t bits = 0x3DFFFFFFFFC00000ull;
  double k;
  std::memcpy(&k, &bits, sizeof k);
  return k;
}

// The masked state follows s' = (69069 s + 69069) mod 2^31 (masking the top
// bit after each step equals reducing modulo 2^31, which divides 2^32), so n
// steps compose into one affine map, found by repeated squaring.
void BandRandom::Skip(uint64_t n) noexcept {
  if (n == 0) return;
  uint32_t mul = 1u;
  uint32_t add = 0u;
  uint32_t stepMul = 69069u;
  uint32_t stepAdd = 69069u;
  while (n != 0) {
    if ((n & 1u) != 0) {
      mul = mul * stepMul;
      add = add * stepMul + stepAdd;
    }
    stepAdd = stepAdd * (stepMul + 1u);
    stepMul = stepMul * stepMul;
    n >>= 1;
  }
  state_ = (mul * state_ + add) & 0x7fffffffu;
}

}  // namespace velorix
