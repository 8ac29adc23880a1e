// fBm speed against libnoise's 8-octave Perlin module at the same points,
// and the per-sample gradient preparation under many threads.
//
// The goal: our 8-octave fBm costs at most 0.35 times libnoise's. Read the
// "ratio" counter of BM_FbmOverLibnoise (both timed in one loop, so that
// machine load affects both alike); BM_Goals (shade_bench.cpp) measures the
// same through the host's Ns table for the summary.
#include <benchmark/benchmark.h>
#include <noise.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench_common.h"

#include "vxhost/host.h"
#include "vxhost/noise.h"
#include "vxhost/render_data.h"

namespace {

using vxbench::kPoints;

// The noise points of the shader's samples inside the ring:
// (r + offset, r + offset, 0).
const std::vector<VxVector>& Points() {
  static const std::vector<VxVector> points = [] {
    std::vector<VxVector> p;
    p.reserve(kPoints);
    for (const vxbench::RingPoint& rp : vxbench::RingPoints()) p.push_back(rp.noise);
    return p;
  }();
  return points;
}

struct Table {
  double t[VX_FBM_TABLE_SIZE];
  Table() { vxhost::InitFbm(t, VX_FBM_MAX_OCTAVES, 2.0, 0.5); }
};

void BM_VelorixFbm8(benchmark::State& state) {
  const Table table;
  const auto path = static_cast<vxhost::detail::FbmPath>(state.range(0));
  const std::vector<VxVector>& pts = Points();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxhost::detail::FbmWith(table.t, &pts[i & (kPoints - 1)], 8.0, path));
    ++i;
  }
  state.SetLabel(path == vxhost::detail::FbmPath::kPair ? "two lanes"
                 : vxhost::detail::HasQuadPath()        ? "four lanes"
                                                        : "two lanes (no AVX2)");
}
BENCHMARK(BM_VelorixFbm8)
    ->Arg(static_cast<int>(vxhost::detail::FbmPath::kBest))
    ->Arg(static_cast<int>(vxhost::detail::FbmPath::kPair));

void BM_LibnoisePerlin8(benchmark::State& state) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(8);
  const std::vector<VxVector>& pts = Points();
  size_t i = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const VxVector& p = pts[i & (kPoints - 1)];
    benchmark::DoNotOptimize(perlin.GetValue(p.x, p.y, p.z));
    ++i;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (state.iterations() > 0) {
    vxbench::Record("ns.libnoise8", std::chrono::duration<double, std::nano>(t1 - t0).count() /
                                        static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_LibnoisePerlin8);

// The machine's own ceiling for the all-cores goal: libnoise's Perlin on
// every thread, each with a module of its own, sharing nothing. Whatever
// keeps this below threads x one thread (clock drops with all cores busy,
// other processes, shared cores of a virtual machine) holds the renderer
// back alike. "scaling" is the per-thread rate over the one-thread rate.
void BM_LibnoiseAllCores(benchmark::State& state) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(8);
  const std::vector<VxVector>& pts = Points();
  size_t i = 0;
  // From the first iteration on: the threads start together there.
  std::chrono::steady_clock::time_point t0;
  for (auto _ : state) {
    if (i == 0) t0 = std::chrono::steady_clock::now();
    const VxVector& p = pts[i & (kPoints - 1)];
    benchmark::DoNotOptimize(perlin.GetValue(p.x, p.y, p.z));
    ++i;
  }
  const auto t1 = std::chrono::steady_clock::now();
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0 || state.iterations() == 0) return;
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                    static_cast<double>(state.iterations());
  if (state.threads() == 1) {
    vxbench::Record("ns.libnoise8.thread1", ns);
    return;
  }
  const double one = vxbench::Recorded("ns.libnoise8.thread1");
  if (std::isnan(one)) return;
  state.counters["scaling"] = one / ns;
  vxbench::Record("ratio.machine_scaling", one / ns);
}
BENCHMARK(BM_LibnoiseAllCores)->Threads(1)->ThreadPerCpu()->UseRealTime();

// Both in one loop, alternating blocks of points; "ratio" is ours over
// libnoise's time.
void BM_FbmOverLibnoise(benchmark::State& state) {
  const Table table;
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(8);
  const std::vector<VxVector>& pts = Points();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    double a = 0.0;
    for (const VxVector& p : pts) a += vxhost::Fbm(table.t, &p, 8.0);
    const auto t1 = Clock::now();
    double b = 0.0;
    for (const VxVector& p : pts) b += perlin.GetValue(p.x, p.y, p.z);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_FbmOverLibnoise)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GradientNoise3(benchmark::State& state) {
  const std::vector<VxVector>& pts = Points();
  size_t i = 0;
  for (auto _ : state) {
    const VxVector& p = pts[i & (kPoints - 1)];
    benchmark::DoNotOptimize(vxhost::GradientNoise3(p.x * 3.1, p.y * 3.1, p.z * 3.1));
    ++i;
  }
}
BENCHMARK(BM_GradientNoise3);

// What every gradient sample does: prepare, look up once, release. Per
// thread this must stay flat as threads are added (no shared lock or
// counter).
void BM_GradientSample(benchmark::State& state) {
  static VxGradient gradient = [] {
    VxGradient g;
    VxGradientKnot k{};
    k.brightness = 1.0;
    k.bias = 0.5;
    k.interpolation = VX_GRADIENT_INTERPOLATION_SMOOTHKNOT;
    for (int i = 0; i < 6; ++i) {
      k.position = i / 5.0;
      k.color = VxVector{i / 5.0, 0.5, 1.0 - i / 5.0};
      g.InsertKnot(k);
    }
    return g;
  }();
  double pos = 0.0;
  for (auto _ : state) {
    VxGradientRender* r = vxhost::AcquireRenderData(&gradient, false);
    benchmark::DoNotOptimize(vxhost::RenderDataColour(r, pos));
    vxhost::ReleaseRenderData(r);
    pos = pos < 1.0 ? pos + 0.001 : 0.0;
  }
}
BENCHMARK(BM_GradientSample)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
