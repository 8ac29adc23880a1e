// The benchmark program's main: Google Benchmark's run, then a summary of
// the goal ratios from the figures the benchmarks recorded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "bench_common.h"

namespace vxbench {
namespace {

// The map is a function-local static, built on the first call, so a figure can be recorded at any
// point of the run. It has no lock: calls that touch it must not overlap between threads, which is
// why BM_LibnoiseAllCores leaves recording to thread 0.
std::map<std::string, double>& Figures() {
  static std::map<std::string, double> figures;
  return figures;
}

// Uses count because operator[] would insert a missing name with the value 0, and a figure that
// was not measured would then look like a measured zero. Code that reads Figures()[name] checks
// here first.
bool Has(const std::string& name) {
  return Figures().count(name) != 0;
}

// One goal line: a measured ratio against its bound.
void Goal(const char* what, const std::string& figure, double bound, bool atMost) {
  if (!Has(figure)) {
    std::printf("  %-58s not measured in this run\n", what);
    return;
  }
  const double value = Figures()[figure];
  // The bound itself counts as met: 0.35 passes "at most 0.35". A NaN fails either comparison and
  // is printed as MISSED.
  const bool met = atMost ? value <= bound : value >= bound;
  std::printf("  %-58s %7.3f  (goal %s %.2f)  %s\n", what, value, atMost ? "<=" : ">=", bound,
              met ? "met" : "MISSED");
}

// A figure that was not measured is left out silently, whereas Goal prints a line saying so.
void Figure(const char* what, const std::string& figure, const char* unit) {
  if (Has(figure)) std::printf("  %-58s %9.2f %s\n", what, Figures()[figure], unit);
}

void PrintSummary() {
  // A filtered run may record nothing, for instance when BM_SrgbSamples runs alone; no heading is
  // printed then.
  if (Figures().empty()) return;
  std::printf("\nVelorix figures of this run\n");
  Figure("ns per sample, colour mode 0", "ns.mode0", "ns");
  Figure("ns per sample, gradient by density (defaults)", "ns.density", "ns");
  Figure("ns per sample, gradient by radius", "ns.radius", "ns");
  Figure("ns per sample, generated bands, 20", "ns.bands20", "ns");
  Figure("ns per sample, generated bands, 2000", "ns.bands2000", "ns");
  Figure("ns per bare fBm, 8 octaves (Ns.Fbm)", "ns.fbm8", "ns");
  Figure("ns per libnoise Perlin, 8 octaves", "ns.libnoise8", "ns");
  Figure("render 4096 x 4096, one thread (best iteration)", "render.msps.1", "Msamples/s");
  Figure("render 4096 x 4096, all cores (best iteration)", "render.msps.all", "Msamples/s");
  Figure("render threads (all cores)", "render.threads", "");
  // The differences need all three figures, since a missing one would be read as 0. With 100 ns
  // for colour mode 0 and 80 ns for the fBm, the second line shows 20 ns.
  if (Has("ns.mode0") && Has("ns.density") && Has("ns.fbm8")) {
    std::printf("\nWhere a default sample goes (differences of the figures above)\n");
    std::printf("  %-58s %9.2f ns\n", "the bare fBm", Figures()["ns.fbm8"]);
    std::printf("  %-58s %9.2f ns\n", "colour mode 0 beyond the fBm (radius, finishing, calls)",
                Figures()["ns.mode0"] - Figures()["ns.fbm8"]);
    std::printf("  %-58s %9.2f ns\n", "gradient by density beyond colour mode 0",
                Figures()["ns.density"] - Figures()["ns.mode0"]);
    Figure("  of which the host's prepare, lookup and release", "ns.gradient", "ns");
  }
  std::printf("\nGoals (ratios measured side by side in BM_Goals and BM_Render)\n");
  Goal("our fBm 8 / libnoise Perlin 8", "ratio.fbm_over_libnoise", 0.35, true);
  Goal("default sample / bare fBm", "ratio.default_over_fbm", 1.6, true);
  Goal("gradient by density / colour mode 0", "ratio.density_over_mode0", 1.2, true);
  Goal("all cores / (threads x one thread)", "ratio.scaling", 0.85, false);
  Figure("  the same for libnoise sharing nothing (machine ceiling)", "ratio.machine_scaling", "");
  // These names must match the keys that BM_PngStreamed and BM_LibpngDefault pass to Report. It
  // records .mpix and .bytes together, so testing the two .mpix figures covers the sizes too.
  if (Has("libpng.mpix") && Has("png.default.8.all.mpix")) {
    std::printf("\nPNG encoder, 4096 x 4096 default texture (8 bit RGB)\n");
    Figure("libpng defaults, one thread", "libpng.mpix", "Mpixel/s");
    Figure("streamed, default, one thread", "png.default.8.1.mpix", "Mpixel/s");
    Figure("streamed, default, every core", "png.default.8.all.mpix", "Mpixel/s");
    Figure("libpng file", "libpng.bytes", "bytes");
    Figure("streamed file (default)", "png.default.8.all.bytes", "bytes");
    // The ratios are recorded first because Goal looks its value up by name. 600 Mpixel/s against
    // 40 gives 15, which meets the bound of 12.
    Record("ratio.png_speed", Figures()["png.default.8.all.mpix"] / Figures()["libpng.mpix"]);
    Record("ratio.png_size", Figures()["png.default.8.all.bytes"] / Figures()["libpng.bytes"]);
    Goal("streamed on every core / libpng (throughput)", "ratio.png_speed", 12.0, false);
    Goal("streamed file / libpng file (size)", "ratio.png_size", 1.3, true);
  }
}

}  // namespace

const std::vector<RingPoint>& RingPoints() {
  static const std::vector<RingPoint> points = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> d(0.0, 1.0);
    std::vector<RingPoint> p;
    p.reserve(kPoints);
    // Rejection sampling: the disc covers about 79% of the square, so some 5,200 pairs are drawn
    // to keep 4096. The pair u = v = 0.9 gives x = y = 0.8 and r = 1.13, and is dropped.
    while (p.size() < kPoints) {
      // Two separate statements fix the order of the draws; as arguments of one call their order
      // would be up to the compiler, and the points could differ between builds.
      const double u = d(rng);
      const double v = d(rng);
      // The shader's own radius, so that every kept point is inside.
      const double x = 2.0 * u - 1.0;
      const double y = 2.0 * v - 1.0;
      const double r = std::sqrt(y * y + x * x);
      if (r > 1.0) continue;
      p.push_back(RingPoint{u, v, VxVector{r + kNoiseOffset, r + kNoiseOffset, 0.0}});
    }
    return p;
  }();
  return points;
}

// Google Benchmark may call a function several times while it looks for an iteration count, so
// overwriting keeps the figure of the latest call.
void Record(const std::string& name, double value) {
  Figures()[name] = value;
}

// NaN keeps "not measured" apart from a real 0; BM_LibnoiseAllCores tests for it before it forms
// its ratio.
double Recorded(const std::string& name) {
  return Has(name) ? Figures()[name] : std::nan("");
}

}  // namespace vxbench

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv, so whatever remains is reported as
  // unrecognised.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary has to follow the run that fills the figures. A missed goal is printed but does
  // not change the exit status.
  vxbench::PrintSummary();
  return 0;
}
