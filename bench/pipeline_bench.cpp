// The tool's render pipeline on the real module, with the disc's symmetry
// shared and with every sample shaded: a 2048 x 2048 PNG (default look) at
// 1 and 4 samples a pixel, encoded into a sink that only counts bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "output/byte_sink.h"
#include "render_pipeline.h"
#include "render_session.h"

namespace {

class CountingSink : public vxout::ByteSink {
 public:
  bool WriteAt(uint64_t, const void*, size_t n, std::string*) override {
    bytes.fetch_add(n, std::memory_order_relaxed);
    return true;
  }
  std::atomic<uint64_t> bytes{0};
};

// Arguments: samples across a pixel, and 1 to share samples (0: shade all).
void BM_PipelinePng2048(benchmark::State& state) {
  static std::unique_ptr<vxtool::ToolSession> session;
  if (!session) {
    session = std::make_unique<vxtool::ToolSession>();
    std::string error;
    if (!session->Open(VELORIX_PLUGIN_DIR, true, 0, vxcli::Placement::kColour, &error)) {
      session.reset();
      state.SkipWithError(("no module: " + error).c_str());
      return;
    }
  }
  vxtool::RenderJob job;
  job.width = job.height = 2048;
  job.look.samples = static_cast<int>(state.range(0));
  job.shareSamples = state.range(1) != 0;
  for (auto _ : state) {
    CountingSink sink;
    std::string error;
    if (vxtool::RenderToSink(*session, nullptr, job, sink, nullptr, nullptr, &error) !=
        vxcli::kExitOk) {
      state.SkipWithError(("render failed: " + error).c_str());
      return;
    }
    benchmark::DoNotOptimize(sink.bytes.load());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{job.width} * job.height);
  state.SetLabel(job.shareSamples ? "shared" : "every sample");
}
BENCHMARK(BM_PipelinePng2048)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
