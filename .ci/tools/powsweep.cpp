// The platform's pow on the colours of a real render: reads a colour PFM
// (a render with gamma 1, so its samples are the values the power step
// receives, rounded to float) and prints pow(sample, gamma) for each sample
// and each gamma given, as %a hex doubles, one per line. Built for each
// platform and run there, its outputs compared bit by bit show how often
// and by how much that platform's pow differs from glibc's on these inputs.
// Samples of 0 and 1 (black outside the ring, saturated channels) are
// skipped: every pow answers them exactly.
//
//   powsweep FILE.pfm GAMMA...
//
// Built with VELORIX_MODULE_POWER (and source/power.cpp), it uses the
// Windows module's own power function, velorix::Power, instead.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(VELORIX_MODULE_POWER)
#include "power.h"
static double Pow(double x, double y) {
  return velorix::Power(x, y);
}
#else
static double Pow(double x, double y) {
  return std::pow(x, y);
}
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: powsweep FILE.pfm GAMMA...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream head(bytes);
  std::string magic;
  long width = 0, height = 0;
  double scale = 0.0;
  head >> magic >> width >> height >> scale;
  if (!head || magic != "PF" || width <= 0 || height <= 0 || scale >= 0.0) {
    std::fprintf(stderr, "powsweep: %s is not a little-endian colour PFM\n", argv[1]);
    return 2;
  }
  const auto pos = static_cast<size_t>(head.tellg()) + 1;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (bytes.size() != pos + count * 4) {
    std::fprintf(stderr, "powsweep: %s: data size does not match its header\n", argv[1]);
    return 2;
  }
  std::vector<double> gammas;
  for (int i = 2; i < argc; ++i) gammas.push_back(std::strtod(argv[i], nullptr));
  for (size_t i = 0; i < count; ++i) {
    float f;
    std::memcpy(&f, bytes.data() + pos + i * 4, 4);  // PFM little-endian; all targets are too
    const double c = f;
    if (c == 0.0 || c == 1.0) continue;
    for (double g : gammas) {
      volatile double vc = c, vg = g;  // no constant folding by the compiler
      std::printf("%a\n", Pow(vc, vg));
    }
  }
  return 0;
}
