// The module's per-sample cost, as the host pays it: every sample goes
// through the plug-in's Output callback (vxhost::RenderSession::ShadeOne,
// the same call the renderer makes per pixel) at fixed points inside the
// ring; and the render throughput of a 4096 x 4096 default texture.
#include <benchmark/benchmark.h>
#include <noise.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "velorix_private.h"
#include "vxhost/vxhost.h"

namespace vxbench {
namespace {

constexpr int32_t kVelorixPluginId = VELORIX_SHADER_ID;

// Parameter ids the cases set (the shader's RINGS_* ids).
constexpr int32_t kInnerRadius = 10001;
constexpr int32_t kNoiseOctaves = 10002;
constexpr int32_t kNoiseLacunarity = 10004;
constexpr int32_t kNoiseOffsetId = 10005;
constexpr int32_t kGradientId = 10006;
constexpr int32_t kColorMode = 10009;
constexpr int32_t kGradientMode = 10010;
constexpr int32_t kNoiseRoughness = 10016;
constexpr int32_t kBandCount = 10019;
constexpr int32_t kGenerateBands = 10022;

enum class Case { kMode0, kDensity, kRadius, kBands20, kBands2000, kCount };

struct CaseRow {
  const char* name;   // figure name: "ns." + name
  bool keepDefaults;  // gradient by density is the default set-up
  int32_t colorMode;  // else: these values
  int32_t gradientMode;
  bool generateBands;
  int32_t bandCount;
};

constexpr CaseRow kCases[] = {
    {"mode0", false, 0, 1, false, 20},      {"density", true, 1, 1, false, 20},
    {"radius", false, 1, 0, false, 20},     {"bands20", false, 1, 0, true, 20},
    {"bands2000", false, 1, 0, true, 2000},
};
static_assert(sizeof kCases / sizeof kCases[0] == static_cast<size_t>(Case::kCount),
              "one row a case");

// The real module file in a host of its own, one shader node per case with
// a render prepared on it for the whole run, and one default node for the
// texture renders.
class ModuleEnv {
 public:
  // Null, with *error, when the module cannot be opened or its defaults are
  // not the ones the sample points were made for.
  static ModuleEnv* Get(std::string* error) {
    static std::string why;
    static std::unique_ptr<ModuleEnv> env = Make(&why);
    *error = why;
    return env.get();
  }

  const vxhost::RenderSession& Session(Case c) const { return *sessions_[static_cast<size_t>(c)]; }
  VxNode* RenderNode() const { return renderNode_; }
  vxhost::Host& Host() { return host_; }
  const t_C4DOS_Ns& Ns() const { return *host_.Binding().ns; }
  const t_C4DOS_Gr& Gr() const { return *host_.Binding().gr; }
  // The default shader's gradient (in the render node's settings).
  const VxGradient* DefaultGradient() const {
    return renderNode_->Container().GetGradient(kGradientId);
  }
  // The default node's fBm table, as the shader's render preparation fills it.
  const double* FbmTable() const { return fbmTable_; }
  double Octaves() const { return octaves_; }

 private:
  static std::unique_ptr<ModuleEnv> Make(std::string* error) {
    std::unique_ptr<ModuleEnv> env(new ModuleEnv);
    return env->Open(error) ? std::move(env) : nullptr;
  }

  bool Open(std::string* error) {
    module_ = vxhost::Module::Open(host_, VELORIX_MODULE_PATH, error);
    if (module_ == nullptr) return false;
    vxhost::Document& doc = host_.NewDocument();
    renderNode_ = doc.NewShaderNode(kVelorixPluginId);
    if (renderNode_ == nullptr) {
      *error = "no Velorix shader node";
      return false;
    }
    const VxContainer& defaults = renderNode_->Container();
    if (defaults.GetFloat(kInnerRadius, -1.0) > 0.0 ||
        defaults.GetFloat(kNoiseOffsetId, -1.0) != kNoiseOffset) {
      *error = "the shader's default inner radius or noise offset changed: update RingPoints";
      return false;
    }
    octaves_ = defaults.GetFloat(kNoiseOctaves);
    const double increment = 2.0 * (1.0 - defaults.GetFloat(kNoiseRoughness));
    Ns().InitFbm(fbmTable_, VX_FBM_MAX_OCTAVES, defaults.GetFloat(kNoiseLacunarity), increment);

    for (const CaseRow& row : kCases) {
      vxhost::ShaderNode* node = doc.NewShaderNode(kVelorixPluginId);
      if (node == nullptr) {
        *error = "no Velorix shader node";
        return false;
      }
      if (!row.keepDefaults) {
        VxContainer& c = node->Container();
        c.SetInt32(kColorMode, row.colorMode);
        c.SetInt32(kGradientMode, row.gradientMode);
        c.SetBool(kGenerateBands, row.generateBands);
        c.SetInt32(kBandCount, row.bandCount);
      }
      sessions_.push_back(std::make_unique<vxhost::RenderSession>(host_, node));
      if (!sessions_.back()->Ok()) {
        *error = std::string("render preparation failed for ") + row.name;
        return false;
      }
    }
    return true;
  }

  ModuleEnv() = default;

  // Declared first, destroyed last: sessions and module need the host.
  vxhost::Host host_;
  std::unique_ptr<vxhost::Module> module_;
  std::vector<std::unique_ptr<vxhost::RenderSession>> sessions_;
  VxNode* renderNode_ = nullptr;
  double fbmTable_[VX_FBM_TABLE_SIZE] = {};
  double octaves_ = 0.0;
};

using Clock = std::chrono::steady_clock;

double NsPer(Clock::duration d, double count) {
  return std::chrono::duration<double, std::nano>(d).count() / count;
}

// The middle value (the mean of the two middle ones for an even count);
// NaN for none.
double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 != 0) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return 0.5 * (lower + upper);
}

ModuleEnv* EnvOrSkip(benchmark::State& state) {
  std::string error;
  ModuleEnv* env = ModuleEnv::Get(&error);
  if (env == nullptr) state.SkipWithError(error.c_str());
  return env;
}

// ns per ShadeSample of one case; record: this run gives the case's figure
// for the summary.
void BM_Shade(benchmark::State& state, Case c, bool record) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  const vxhost::RenderSession& session = env->Session(c);
  const std::vector<RingPoint>& pts = RingPoints();
  size_t i = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    const RingPoint& p = pts[i++ & (kPoints - 1)];
    benchmark::DoNotOptimize(session.ShadeOne(p.u, p.v, p.noise.z));
  }
  const auto t1 = Clock::now();
  state.SetItemsProcessed(state.iterations());
  if (record && state.iterations() > 0) {
    Record(std::string("ns.") + kCases[static_cast<size_t>(c)].name,
           NsPer(t1 - t0, static_cast<double>(state.iterations())));
  }
}
BENCHMARK_CAPTURE(BM_Shade, mode0, Case::kMode0, true);
BENCHMARK_CAPTURE(BM_Shade, density, Case::kDensity, true);
BENCHMARK_CAPTURE(BM_Shade, radius, Case::kRadius, true);
BENCHMARK_CAPTURE(BM_Shade, bands20, Case::kBands20, true);
BENCHMARK_CAPTURE(BM_Shade, bands2000, Case::kBands2000, true);

// The default sample per thread as threads are added: flat when nothing
// serialises the threads. Colour mode 0, without any gradient call, for
// comparison.
BENCHMARK_CAPTURE(BM_Shade, density_threads, Case::kDensity, false)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->ThreadPerCpu()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Shade, mode0_threads, Case::kMode0, false)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->ThreadPerCpu()
    ->UseRealTime();

// The bare fBm the default sample pays for: the host's Ns.Fbm at the noise
// points, with the table and octave count of the default shader.
void BM_Fbm8Ns(benchmark::State& state) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  const t_C4DOS_Ns& ns = env->Ns();
  const double* table = env->FbmTable();
  const double octaves = env->Octaves();
  const std::vector<RingPoint>& pts = RingPoints();
  size_t i = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ns.Fbm(table, &pts[i++ & (kPoints - 1)].noise, octaves));
  }
  const auto t1 = Clock::now();
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() > 0)
    Record("ns.fbm8", NsPer(t1 - t0, static_cast<double>(state.iterations())));
}
BENCHMARK(BM_Fbm8Ns);

// The host's side of a default gradient sample, as the shader calls it
// through the Gr table: prepare render data, one lookup, release; at the
// densities the default shader looks up (its fBm at the ring points).
void BM_GradientDefault(benchmark::State& state) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  const VxGradient* gradient = env->DefaultGradient();
  if (gradient == nullptr) {
    state.SkipWithError("the default shader has no gradient");
    return;
  }
  const t_C4DOS_Gr& gr = env->Gr();
  std::vector<double> densities;
  for (const RingPoint& p : RingPoints())
    densities.push_back(env->Ns().Fbm(env->FbmTable(), &p.noise, env->Octaves()));
  VxInitRenderStruct irs{};
  irs.size = sizeof irs;
  irs.version = env->Host().ApiLevel();
  size_t i = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    VxGradientRender* render = gr.PrepareRenderData(gradient, &irs);
    VxVector c{0.0, 0.0, 0.0};
    gr.CalcGradientPixel(render, densities[i++ & (kPoints - 1)], &c);
    gr.Release(render);
    benchmark::DoNotOptimize(c);
  }
  const auto t1 = Clock::now();
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() > 0) {
    Record("ns.gradient", NsPer(t1 - t0, static_cast<double>(state.iterations())));
  }
}
BENCHMARK(BM_GradientDefault);

// The three per-sample goals, timed in one loop: each iteration runs every
// contender over all points, one after the other, so that machine load and
// clock changes touch them alike. Figures are ns per point. The "_median"
// ratios are the medians of the ratios of single iterations: on a shared
// core another process preempts some iterations, which moves the ratio of
// the totals but hardly the median.
void BM_Goals(benchmark::State& state) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  const t_C4DOS_Ns& ns = env->Ns();
  const double* table = env->FbmTable();
  const double octaves = env->Octaves();
  const vxhost::RenderSession& mode0 = env->Session(Case::kMode0);
  const vxhost::RenderSession& density = env->Session(Case::kDensity);
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(8);  // lacunarity 2, persistence 0.5, standard quality: its defaults
  const std::vector<RingPoint>& pts = RingPoints();

  Clock::duration tFbm{}, tPerlin{}, tMode0{}, tDensity{};
  std::vector<double> fbmOverPerlin, densityOverFbm, densityOverMode0;
  for (auto _ : state) {
    double sum = 0.0;
    const auto t0 = Clock::now();
    for (const RingPoint& p : pts) sum += ns.Fbm(table, &p.noise, octaves);
    const auto t1 = Clock::now();
    for (const RingPoint& p : pts) sum += perlin.GetValue(p.noise.x, p.noise.y, p.noise.z);
    const auto t2 = Clock::now();
    for (const RingPoint& p : pts) sum += mode0.ShadeOne(p.u, p.v, p.noise.z).x;
    const auto t3 = Clock::now();
    for (const RingPoint& p : pts) sum += density.ShadeOne(p.u, p.v, p.noise.z).x;
    const auto t4 = Clock::now();
    benchmark::DoNotOptimize(sum);
    tFbm += t1 - t0;
    tPerlin += t2 - t1;
    tMode0 += t3 - t2;
    tDensity += t4 - t3;
    const double fbmTime = std::chrono::duration<double>(t1 - t0).count();
    const double densityTime = std::chrono::duration<double>(t4 - t3).count();
    fbmOverPerlin.push_back(fbmTime / std::chrono::duration<double>(t2 - t1).count());
    densityOverFbm.push_back(densityTime / fbmTime);
    densityOverMode0.push_back(densityTime / std::chrono::duration<double>(t3 - t2).count());
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(kPoints);
  const double fbm = NsPer(tFbm, n);
  const double perl = NsPer(tPerlin, n);
  const double m0 = NsPer(tMode0, n);
  const double dens = NsPer(tDensity, n);
  state.counters["fbm_ns"] = fbm;
  state.counters["libnoise_ns"] = perl;
  state.counters["mode0_ns"] = m0;
  state.counters["density_ns"] = dens;
  state.counters["fbm/libnoise"] = fbm / perl;
  state.counters["density/fbm"] = dens / fbm;
  state.counters["density/mode0"] = dens / m0;
  state.counters["fbm/libnoise_median"] = Median(fbmOverPerlin);
  state.counters["density/fbm_median"] = Median(densityOverFbm);
  state.counters["density/mode0_median"] = Median(densityOverMode0);
  Record("ratio.fbm_over_libnoise", fbm / perl);
  Record("ratio.default_over_fbm", dens / fbm);
  Record("ratio.density_over_mode0", dens / m0);
}
BENCHMARK(BM_Goals)->MinTime(2.0);

// One render preparation with the largest band count, 2^31 - 1, under the
// host's default block limit (1 GiB): each list fills one block of 2^27 - 1
// entries, and every later draw, about 2^32 - 2^28 of them, asks for
// storage and is refused. The time is that of the refusal path. The node
// keeps its lists between iterations, as a shader does between renders.
void BM_PrepareLargestBandCount(benchmark::State& state) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  vxhost::Document& doc = env->Host().NewDocument();
  vxhost::ShaderNode* node = doc.NewShaderNode(kVelorixPluginId);
  if (node == nullptr) {
    state.SkipWithError("no Velorix shader node");
    return;
  }
  node->Container().SetInt32(kBandCount, INT32_MAX);
  const int64_t refusedBefore = env->Host().Memory().failedAllocations;
  for (auto _ : state) {
    vxhost::RenderSession session(env->Host(), node, 1);
    if (!session.Ok()) {
      state.SkipWithError("render preparation failed");
      return;
    }
  }
  state.counters["refused_requests"] =
      static_cast<double>(env->Host().Memory().failedAllocations - refusedBefore) /
      static_cast<double>(state.iterations());
  env->Host().DestroyDocument(doc);
}
BENCHMARK(BM_PrepareLargestBandCount)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Megasamples per second of a 4096 x 4096 default texture through the
// host's renderer (every pixel, the corners outside the ring included).
// Argument: threads, 0 for all cores.
//
// items_per_second is the mean over the iterations; "best_msps" is the
// fastest iteration, the figure least disturbed by other processes on a
// shared machine, and "scaling" compares best figures: best_msps over
// (threads x the one-thread best_msps).
void BM_Render4096(benchmark::State& state) {
  ModuleEnv* env = EnvOrSkip(state);
  if (env == nullptr) return;
  vxhost::RenderOptions options;
  options.width = 4096;
  options.height = 4096;
  options.threads = static_cast<int32_t>(state.range(0));
  const int32_t threads = options.threads > 0 ? options.threads : vxhost::UsableCores();
  const int64_t samples = int64_t{options.width} * options.height;
  // A host keeps its frame buffer from one render to the next: the first
  // touch of the image's pages is not part of the throughput.
  std::vector<double> rgb(static_cast<size_t>(samples) * 3);
  Clock::duration best = Clock::duration::max();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const vxhost::RenderResult result = env->Host().Render(env->RenderNode(), options, &rgb);
    const auto t1 = Clock::now();
    if (result.status != vxhost::RenderStatus::kOk) {
      state.SkipWithError(("render failed: " + result.error).c_str());
      return;
    }
    benchmark::DoNotOptimize(rgb.data());
    if (t1 - t0 < best) best = t1 - t0;
  }
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["threads"] = threads;
  state.SetLabel(options.threads == 0 ? "all cores" : std::to_string(threads) + " threads");
  if (state.iterations() == 0) return;
  // Samples per microsecond are megasamples per second.
  const double msps = 1000.0 / NsPer(best, static_cast<double>(samples));
  state.counters["best_msps"] = msps;
  if (options.threads == 1) {
    Record("render.msps.1", msps);
    return;
  }
  const double one = Recorded("render.msps.1");
  const double scaling = msps / (threads * one);
  if (!std::isnan(one)) state.counters["scaling"] = scaling;
  if (options.threads != 0) return;
  Record("render.msps.all", msps);
  Record("render.threads", threads);
  if (!std::isnan(one)) Record("ratio.scaling", scaling);
}
// One thread first: the others' "scaling" counter compares with it.
BENCHMARK(BM_Render4096)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render4096)
    ->Arg(4)
    ->Arg(0)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

const std::vector<double>* DefaultTexture4096(std::string* error) {
  static std::vector<double> rgb;
  static std::string why;
  static const bool ok = [] {
    ModuleEnv* env = ModuleEnv::Get(&why);
    if (env == nullptr) return false;
    vxhost::RenderOptions options;
    options.width = 4096;
    options.height = 4096;
    const vxhost::RenderResult result = env->Host().Render(env->RenderNode(), options, &rgb);
    if (result.status != vxhost::RenderStatus::kOk) why = "render failed: " + result.error;
    return result.status == vxhost::RenderStatus::kOk;
  }();
  *error = why;
  return ok ? &rgb : nullptr;
}

}  // namespace vxbench
