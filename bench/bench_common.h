// What the benchmark files share: the sample points, and the figures that
// the summary at the end of a run turns into the goal ratios.
#ifndef VELORIX_BENCH_COMMON_H
#define VELORIX_BENCH_COMMON_H

#include <cstddef>
#include <string>
#include <vector>

#include "c4d_types.h"

namespace vxbench {

// A power of two, so that a running index wraps with a mask.
constexpr size_t kPoints = 4096;

// The default RINGS_NOISE_OFFSET; the shading benchmarks check that the
// shader really runs with it.
constexpr double kNoiseOffset = 0.0;

// One texture sample inside the ring (radius in [0, 1]) and the point at
// which the shader evaluates its noise there: (r + offset, r + offset, w)
// with w = 0.
struct RingPoint {
  double u;
  double v;
  VxVector noise;
};

// kPoints samples, spread evenly over the unit disc (fixed seed).
const std::vector<RingPoint>& RingPoints();

// The default texture at 4096 x 4096 through the host's renderer (three
// doubles a pixel, row 0 first), rendered once; null with *error when the
// module cannot be loaded.
const std::vector<double>* DefaultTexture4096(std::string* error);

// Notes a figure of this run under name (the last value of a name counts).
void Record(const std::string& name, double value);
// The figure recorded under name, or NaN when there is none yet.
double Recorded(const std::string& name);

}  // namespace vxbench

#endif
