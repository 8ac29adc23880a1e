// The bounded JSON reader on the texts it meets: an object of n keys (a
// hostile body near the 1 MiB limit holds about 90,000), read as the
// ordered value the presets use, against nlohmann's own parse of the same
// text, which looks every key up from the front (quadratic in n). The
// reader checks keys in a hash set and appends them, so its time grows
// about as n does, plus the cost of a set and a value array that outgrow
// the caches.
#include <benchmark/benchmark.h>

#include <string>

#include "json/bounded_json.h"

namespace {

std::string ManyKeys(int64_t n) {
  std::string text = "{";
  for (int64_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return text + "}";
}

void BM_BoundedReadManyKeys(benchmark::State& state) {
  const std::string text = ManyKeys(state.range(0));
  for (auto _ : state) {
    nlohmann::ordered_json value;
    std::string error;
    if (!vxjson::Read(text, &value, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoundedReadManyKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LibraryParseManyKeys(benchmark::State& state) {
  const std::string text = ManyKeys(state.range(0));
  for (auto _ : state) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LibraryParseManyKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
