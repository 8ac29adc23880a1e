// Encoder throughput on the default texture's 4096 x 4096 pixels: the
// streamed PNG encoder on one thread and on every core, against libpng at
// its default settings on one thread (quantisation included in both).
#include <benchmark/benchmark.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench_common.h"
#include "image/image.h"
#include "output/colour.h"
#include "output/encoder.h"
#include "vxhost/host.h"

namespace vxbench {
namespace {

using Clock = std::chrono::steady_clock;
// Must equal the side of the texture from DefaultTexture4096, because the loops index its pixels
// by this value without looking at the vector's size. It must also be a multiple of kStripRows, or
// the division into strips would leave out the last rows.
constexpr int kSide = 4096;
constexpr int kStripRows = 16;

// On null the run is already marked as skipped with the error text, and the caller must return
// before its timing loop.
const std::vector<double>* PixelsOrSkip(benchmark::State& state) {
  std::string error;
  const std::vector<double>* rgb = DefaultTexture4096(&error);
  if (rgb == nullptr) state.SkipWithError(error.c_str());
  return rgb;
}

// One streamed encode with `threads` threads taking strips from a counter,
// as the render pipeline hands them out; the file's size.
size_t EncodeStreamed(const std::vector<double>& rgb, int threads, vxout::PngCompression level,
                      int depth) {
  vxout::ImageSpec spec;
  spec.width = kSide;
  spec.height = kSide;
  spec.depth = depth;
  spec.pngCompression = level;
  spec.colourSpace = vximage::ColourSpace::kRaw;
  spec.threads = threads;
  vxout::MemorySink sink;
  std::string error;
  std::unique_ptr<vxout::Encoder> encoder = vxout::MakeEncoder(spec, sink, &error);
  // A size of 0 stands for failure here and below, which is unambiguous because a finished PNG is
  // never empty.
  if (!encoder || !encoder->Begin(&error)) return 0;
  vxout::StripWriter writer(*encoder, kSide, 2 * threads + 2, nullptr);
  std::atomic<int> next{0};
  const int strips = kSide / kStripRows;
  auto work = [&](int worker) {
    for (;;) {
      // fetch_add hands each strip number to exactly one worker. There are 4096 / 16 = 256 strips,
      // so a worker that draws 256 or more is done.
      const int s = next.fetch_add(1);
      if (s >= strips) return;
      vxout::Rows rows;
      rows.firstRow = s * kStripRows;
      rows.count = kStripRows;
      // Points into the caller's texture without copying. Strip 3 starts at row 48, which is 48 *
      // 4096 * 3 = 589,824 doubles in.
      rows.rgb = rgb.data() + static_cast<size_t>(rows.firstRow) * kSide * 3;
      // A refused strip ends this worker alone; the failure is picked up through writer.Failed()
      // after the join.
      if (!writer.Submit(s, rows, worker)) return;
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works too, as worker 0, so the pool holds threads - 1 and a run with one
  // thread starts none. Worker numbers run from 0 to threads - 1 without repeats.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  // The workers use next, writer and rgb by reference, so all must have ended before the encoder
  // is finished and these locals go out of scope.
  for (std::thread& t : pool) t.join();
  if (writer.Failed() || !encoder->Finish(&error)) return 0;
  return sink.Bytes().size();
}

// The I/O pointer is the vector that EncodeLibpng registers with png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Given explicitly because libpng replaces a null flush function with its own, which would treat
// the I/O pointer as a FILE*.
void NoFlush(png_structp) {}

size_t EncodeLibpng(const std::vector<double>& rgb) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char> row(static_cast<size_t>(kSide) * 3);
  // With no error handler given, libpng reports an error by jumping back here. Both vectors are
  // built before this point, so the jump skips no destructor of theirs and the return frees them
  // normally.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSide; ++y) {
    const double* src = rgb.data() + static_cast<size_t>(y) * kSide * 3;
    for (size_t i = 0; i < row.size(); ++i) {
      // Quantising inside the row loop puts its cost into the measured time, as in the streamed
      // encoder. The one row buffer is reused, since libpng is done with it when png_write_row
      // returns.
      row[i] = static_cast<unsigned char>(vximage::Quantize(src[i], 255));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The recorded speed comes from the best iteration, while the library's own items rate covers all
// of them. 16,777,216 pixels in a best time of 0.2 s give 83.9 Mpixel/s.
void Report(benchmark::State& state, Clock::duration best, size_t bytes, const std::string& key) {
  const double pixels = double{kSide} * kSide;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels));
  state.counters["best_mpix_s"] = pixels / Seconds(best) / 1e6;
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  Record(key + ".mpix", pixels / Seconds(best) / 1e6);
  Record(key + ".bytes", static_cast<double>(bytes));
}

// range(0): threads (0: every core); range(1): 0 fast, 1 default, 2 small;
// range(2): bits per channel.
void BM_PngStreamed(benchmark::State& state) {
  const std::vector<double>* rgb = PixelsOrSkip(state);
  if (rgb == nullptr) return;
  int threads = static_cast<int>(state.range(0));
  if (threads == 0) threads = vxhost::UsableCores();
  const auto level = static_cast<vxout::PngCompression>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  // Starting from the largest duration lets the first iteration set the best time.
  Clock::duration best = Clock::duration::max();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bytes = EncodeStreamed(*rgb, threads, level, depth);
    const auto t1 = Clock::now();
    // Returning before Report keeps a failed encode out of the recorded figures.
    if (bytes == 0) {
      state.SkipWithError("the streamed encoder failed");
      return;
    }
    if (t1 - t0 < best) best = t1 - t0;
  }
  state.SetLabel(std::to_string(threads) + " threads, " +
                 std::string(vxout::PngCompressionName(level)) + ", " + std::to_string(depth) +
                 " bit");
  // The key uses the requested count, not the resolved one, so the name does not depend on the
  // machine: {0, 1, 8} gives "png.default.8.all" and {1, 1, 8} gives "png.default.8.1".
  Report(state, best, bytes,
         "png." + std::string(vxout::PngCompressionName(level)) + "." + std::to_string(depth) +
             "." + (state.range(0) == 0 ? "all" : std::to_string(threads)));
}
// Real time is needed because the pool's work would not show in the CPU time of the benchmark's
// own thread.
BENCHMARK(BM_PngStreamed)
    ->Args({1, 1, 8})
    ->Args({0, 0, 8})
    ->Args({0, 1, 8})
    ->Args({0, 2, 8})
    ->Args({0, 1, 16})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibpngDefault(benchmark::State& state) {
  const std::vector<double>* rgb = PixelsOrSkip(state);
  if (rgb == nullptr) return;
  Clock::duration best = Clock::duration::max();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bytes = EncodeLibpng(*rgb);
    const auto t1 = Clock::now();
    if (t1 - t0 < best) best = t1 - t0;
  }
  state.SetLabel("libpng defaults, 1 thread");
  Report(state, best, bytes, "libpng");
}
BENCHMARK(BM_LibpngDefault)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// 8-bit sRGB samples of the default texture, row by row on one thread:
// range(0) 0 converts value by value (PngSample), 1 a whole row at once
// (PngSamples), as the PNG encoder does; both read the rows from memory.
void BM_SrgbSamples(benchmark::State& state) {
  const std::vector<double>* rgb = PixelsOrSkip(state);
  if (rgb == nullptr) return;
  const bool rows = state.range(0) == 1;
  const size_t rowValues = static_cast<size_t>(kSide) * 3;
  std::vector<uint16_t> out(rowValues);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (size_t y = 0; y < static_cast<size_t>(kSide); ++y) {
      const double* in = rgb->data() + y * rowValues;
      if (rows) {
        vxout::PngSamples(in, rowValues, 255, vximage::ColourSpace::kSrgb, out.data());
      } else {
        for (size_t i = 0; i < rowValues; ++i) {
          out[i] = vxout::PngSample(in[i], 255, vximage::ColourSpace::kSrgb);
        }
      }
      // Uses one value of each row, so that the conversions have a visible result and cannot be
      // optimised away.
      sum += out[y % rowValues];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetLabel(rows ? "whole rows" : "value by value");
  // Items here are channel values, 50,331,648 an iteration, not pixels as in Report.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(rowValues) * kSide);
}
BENCHMARK(BM_SrgbSamples)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vxbench
