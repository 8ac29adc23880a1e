// The host's fractal noise.
#ifndef VELORIX_SDK_C4D_NOISE_H
#define VELORIX_SDK_C4D_NOISE_H

#include "c4d/binding.h"

namespace c4d {

// Fills table (VX_FBM_TABLE_SIZE doubles) for at most maxOctaves octaves;
// false when the host has no noise service.
inline bool InitFbm(double* table, int32_t maxOctaves, double lacunarity,
                    double increment) noexcept {
  const t_C4DOS_Ns* ns = NsTable();
  if (table == nullptr || ns == nullptr || ns->InitFbm == nullptr) return false;
  return ns->InitFbm(table, maxOctaves, lacunarity, increment) != 0;
}

// fBm at p; 0.0 when the host has no noise service. [thread-safe]
inline double Fbm(const double* table, const VxVector& p, double octaves) noexcept {
  const t_C4DOS_Ns* ns = NsTable();
  if (table == nullptr || ns == nullptr || ns->Fbm == nullptr) return 0.0;
  return ns->Fbm(table, &p, octaves);
}

}  // namespace c4d

#endif
