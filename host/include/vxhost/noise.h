// The host's fractal noise: spectral-synthesis fBm over improved 3D gradient
// noise. Plain functions, the same ones behind the Ns service table.
//
// Every function here is [thread-safe], allocation-free and deterministic:
// the results are bit-identical on every platform built with floating-point
// contraction off, because the weights come from our own pow (plain +, *, /
// and frexp/ldexp; no libm transcendental) and the evaluation uses only
// +, -, *, / and integer operations.
#ifndef VXHOST_NOISE_H
#define VXHOST_NOISE_H

#include <cstdint>

#include "c4d_os.h"  // VX_FBM_TABLE_SIZE, VX_FBM_MAX_OCTAVES

namespace vxhost {

// Layout of the VX_FBM_TABLE_SIZE (20) doubles that InitFbm fills:
//   [0 .. 17]  weight of octave i: frequency_i^(-increment), where
//              frequency_i = lacunarity^i (weight 0 is 1); entries past the
//              prepared octave count are 0
//   [18]       lacunarity (the per-octave frequency factor)
//   [19]       prepared octave count, a whole number in [0, 18]
constexpr int kFbmWeightSlots = VX_FBM_MAX_OCTAVES;
constexpr int kFbmLacunaritySlot = 18;
constexpr int kFbmOctaveCountSlot = 19;

// Fills table for at most maxOctaves octaves (clamped to [0, 18]).
// Answers 1, or 0 when lacunarity is not a finite number > 0 or increment is
// not finite; then the table is filled for 0 octaves and Fbm answers 0.5.
// table null: answers 0 and writes nothing.
int32_t InitFbm(double* table, int32_t maxOctaves, double lacunarity, double increment);

// Improved gradient noise (fixed permutation, 16 edge gradients, quintic
// fade) at (x, y, z), in about [-1, 1]; period 256 in each axis. Non-finite
// coordinates count as 0; huge ones are reduced modulo 256 first, so no
// float-to-int conversion is ever out of range.
double GradientNoise3(double x, double y, double z);

// fBm density at p, in [0, 1]:
//   sum over octaves i < n of weight_i * noise(p * frequency_i), plus the
//   fractional last octave weighted by frac * weight_n, divided by
//   max(1, the sum of the weights used) so the sum lies in about [-1, 1],
//   then mapped by 0.5 * x + 0.5 and clamped to [0, 1].
// octaves: n = floor(octaves), frac = octaves - n. NaN and values <= 0 give
// 0 octaves (the answer is 0.5); values above the prepared count (at most
// 18, +inf included) clamp to it. Between n and n + 1 the answer is
// continuous in octaves. Reads at most the table's 20 entries.
// table null or p null: answers 0.5.
double Fbm(const double* table, const VxVector* p, double octaves);

namespace detail {
// Which lane width evaluates the octaves (for tests and benchmarks). kBest
// takes four lanes where the processor has AVX2 (x86-64, chosen once at
// start-up), two otherwise; kQuad without AVX2 runs the two-lane path.
// Every path gives the same bits.
enum class FbmPath { kBest, kPair, kQuad };
double FbmWith(const double* table, const VxVector* p, double octaves, FbmPath path);
bool HasQuadPath();  // whether kBest and kQuad run four lanes here
}  // namespace detail

}  // namespace vxhost

#endif
