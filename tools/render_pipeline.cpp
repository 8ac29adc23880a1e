#include "render_pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "output/encoder.h"
#include "velorix_private.h"

namespace vxtool {

namespace {

using vxcli::kExitFailure;
using vxcli::kExitInterrupted;
using vxcli::kExitOk;

constexpr int32_t kStripRows = 16;
constexpr int32_t kMaxRenderThreads = 256;  // the host renderer's own cap
constexpr int32_t kInnerRadiusId = 10001;

int32_t ResolveThreads(int32_t threads, int32_t strips) {
  if (threads <= 0) threads = vxhost::UsableCores();
  return std::max(1, std::min({threads, kMaxRenderThreads, std::max(1, strips)}));
}

// Rows of a disc's strip: 16, fewer for small images so that there are
// about 128 strips to share out (strips through the empty corners finish
// early). It depends on the size alone, so the file's bytes do not depend
// on the thread count.
int32_t DiscStripRows(int32_t height) {
  return std::max(4, std::min(kStripRows, height / 128));
}

int32_t StripCount(int32_t rows) {
  return static_cast<int32_t>((int64_t{rows} + kStripRows - 1) / kStripRows);
}

// Bytes that uncompressed pieces waiting to be written may take.
constexpr uint64_t kRawPiecesBudget = uint64_t{128} << 20;

// At most this many strips encoded and not yet written: two per thread,
// and what the encoder gathers before it writes (while it writes a batch,
// the threads shade the next one). Pieces that hold their samples
// uncompressed (OpenEXR's) are held to kRawPiecesBudget, though never to
// fewer than a strip a thread and the batch.
int32_t Window(int32_t threads, const vxout::Encoder& encoder, int32_t stripRows) {
  const int32_t gathered = (encoder.GatheredRows() + stripRows - 1) / stripRows;
  const int32_t window = 2 * threads + 2 + 2 * gathered;
  const uint64_t piece = encoder.PieceBytes(stripRows);
  if (piece == 0) return window;
  const int32_t least = threads + 1 + gathered;
  const uint64_t fit = kRawPiecesBudget / piece;
  return std::max(least, static_cast<int32_t>(std::min<uint64_t>(window, fit)));
}

// Serialises progress reports from render threads and the calling thread.
class Reporter {
 public:
  Reporter(const ProgressFn& fn, int32_t rows) : fn_(fn) { state_.rows = rows; }
  void Phase(RenderPhase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.phase = phase;
    Send();
  }
  void Rows(int32_t shaded, int32_t written) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.rowsShaded = std::max(state_.rowsShaded, shaded);
    state_.rowsWritten = std::max(state_.rowsWritten, written);
    Send();
  }

 private:
  void Send() {
    if (!fn_) return;
    try {
      fn_(state_);
    } catch (...) {
      // Progress is advisory.
    }
  }
  const ProgressFn& fn_;
  std::mutex mutex_;
  RenderProgress state_;
};

std::string RenderFailure(const vxhost::RenderResult& r) {
  const std::string why = r.status == vxhost::RenderStatus::kInitFailed
                              ? "render preparation answered " + std::to_string(r.initResult)
                          : r.status == vxhost::RenderStatus::kSinkFailed
                              ? "a strip was not written"
                              : r.error;
  return "render failed: " + why;
}

// s of the strip layout, whose radius at texel-space position t (texel i
// spans [i, i + 1)) is s + t (1 - s) / W: the shader's inner radius after
// all options, clamped to [0, 1] (NaN as 0).
double StripInner(VxNode* shader) {
  const double inner = shader->Container().GetFloat(kInnerRadiusId, 0.0);
  return inner > 0.0 ? (inner < 1.0 ? inner : 1.0) : 0.0;
}

// The disc's pixels in the file's own form, made on the render threads: the
// renderer keeps and copies these bytes, not the doubles, for the pixels
// that mirror each other, and the encoder takes them as they are.
struct DiscPixels {
  const vxout::Encoder* encoder;
  bool alpha;  // plane 1 is the alpha copy, whose luminance becomes A
};

void ConvertDiscPixels(void* context, const double* const* planes, size_t count,
                       unsigned char* out) {
  const DiscPixels& d = *static_cast<const DiscPixels*>(context);
  if (!d.alpha) {
    d.encoder->ConvertPixels(planes[0], nullptr, count, out);
    return;
  }
  constexpr size_t kBlock = 256;
  double a[kBlock];
  const size_t pixelBytes = d.encoder->PixelBytes();
  for (size_t start = 0; start < count; start += kBlock) {
    const size_t m = std::min(kBlock, count - start);
    const double* copy = planes[1] + 3 * start;
    for (size_t i = 0; i < m; ++i) {
      a[i] = vximage::LuminanceAlpha(copy[3 * i], copy[3 * i + 1], copy[3 * i + 2]);
    }
    d.encoder->ConvertPixels(planes[0] + 3 * start, a, m, out + start * pixelBytes);
  }
}

int RenderDisc(vxhost::Host& host, const std::vector<VxNode*>& shaders, const RenderJob& job,
               vxout::Encoder& encoder, int32_t threads, Reporter& reporter,
               const std::atomic<bool>* cancel, std::string* error) {
  const bool alpha = shaders.size() > 1;
  const int32_t stripRows = DiscStripRows(job.height);
  vxout::StripWriter writer(encoder, job.height, Window(threads, encoder, stripRows), cancel);
  DiscPixels pixels{&encoder, alpha};

  vxhost::StreamOptions so;
  so.width = job.width;
  so.height = job.height;
  so.threads = threads;
  so.stripRows = stripRows;
  so.samplesX = job.look.samples;
  so.samplesY = job.look.samples;
  so.radialColour = job.shareSamples && ShadersAreRadial(host, shaders);
  so.reuseBytes = job.reuseBytes;
  so.convert.convert = &ConvertDiscPixels;
  so.convert.context = &pixels;
  so.convert.pixelBytes = encoder.PixelBytes();
  so.cancel = cancel;
  so.sink = [&](const vxhost::RenderStrip& strip) {
    vxout::Rows rows;
    rows.firstRow = strip.firstRow;
    rows.count = strip.rows;
    rows.samples = strip.pixels;
    return writer.Submit(strip.index, rows, strip.worker);
  };
  so.progress = [&](int32_t shaded) { reporter.Rows(shaded, writer.RowsWritten()); };
  so.prepared = [&] { reporter.Phase(RenderPhase::kRendering); };
  const vxhost::RenderResult r = host.RenderStreamed(shaders, so);
  // First: after a cancel the writes are refused (StopOnCancel), and the
  // writer's failure is the cancel's.
  if (r.status == vxhost::RenderStatus::kCancelled || (cancel && cancel->load())) {
    return kExitInterrupted;
  }
  if (writer.Failed()) {
    *error = writer.Error();
    return kExitFailure;
  }
  if (r.status != vxhost::RenderStatus::kOk) {
    *error = RenderFailure(r);
    return kExitFailure;
  }
  reporter.Rows(job.height, writer.RowsWritten());
  return kExitOk;
}

// The strip layout: the radial line of W texels shaded once (laid out on a
// grid of rows so that every render thread takes part), then the file's
// rows built from it and encoded on every thread.
int RenderStrip(vxhost::Host& host, const std::vector<VxNode*>& shaders, const RenderJob& job,
                vxout::Encoder& encoder, int32_t threads, Reporter& reporter,
                const std::atomic<bool>* cancel, std::string* error) {
  const bool alpha = shaders.size() > 1;
  const int32_t texels = job.width;
  const int32_t cols = std::min(texels, 256);
  const int32_t gridRows = (texels + cols - 1) / cols;
  const double inner = StripInner(shaders[0]);
  const double span = 1.0 - inner;
  const double w = static_cast<double>(texels);
  std::vector<std::vector<double>> lines(shaders.size(),
                                         std::vector<double>(static_cast<size_t>(texels) * 3));
  vxhost::StreamOptions so;
  so.width = cols;
  so.height = gridRows;
  so.threads = threads;
  so.stripRows = 1;
  so.samplesX = job.look.samples;
  so.samplesY = 1;
  so.cancel = cancel;
  so.samplePoint = [cols, inner, span, w](double px, double py) {
    // Grid row k holds texels k * cols .. k * cols + cols - 1.
    const double t = std::floor(py) * static_cast<double>(cols) + px;
    const double r = inner + t * span / w;
    return VxVector{0.5 + 0.5 * r, 0.5, 0.0};
  };
  so.sink = [&](const vxhost::RenderStrip& strip) {
    const size_t first = static_cast<size_t>(strip.firstRow) * static_cast<size_t>(cols);
    const size_t n = std::min(static_cast<size_t>(cols), static_cast<size_t>(texels) - first);
    for (int32_t k = 0; k < strip.planeCount; ++k) {
      std::copy(strip.planes[k], strip.planes[k] + n * 3,
                lines[static_cast<size_t>(k)].data() + first * 3);
    }
    return true;
  };
  so.prepared = [&] { reporter.Phase(RenderPhase::kRendering); };
  const vxhost::RenderResult r = host.RenderStreamed(shaders, so);
  if (r.status == vxhost::RenderStatus::kCancelled || (cancel && cancel->load())) {
    return kExitInterrupted;
  }
  if (r.status != vxhost::RenderStatus::kOk) {
    *error = RenderFailure(r);
    return kExitFailure;
  }
  std::vector<double> lineAlpha;
  if (alpha) {
    lineAlpha.resize(static_cast<size_t>(texels));
    const std::vector<double>& copy = lines[1];
    for (size_t i = 0; i < lineAlpha.size(); ++i) {
      lineAlpha[i] = vximage::LuminanceAlpha(copy[i * 3], copy[i * 3 + 1], copy[i * 3 + 2]);
    }
  }

  int32_t fileWidth = 0, fileHeight = 0;
  OutputSize(job, &fileWidth, &fileHeight);
  const bool vertical = job.look.orientation == vximage::StripOrientation::kVertical;
  const bool inward = job.look.orientation == vximage::StripOrientation::kInward;
  const int32_t strips = StripCount(fileHeight);
  const int32_t workers = std::min(threads, strips);
  vxout::StripWriter writer(encoder, fileHeight, Window(workers, encoder, kStripRows), cancel);
  std::atomic<int32_t> next{0};
  const std::vector<double>& rgbLine = lines[0];
  auto work = [&](int32_t worker) {
    std::vector<double> rgb(static_cast<size_t>(fileWidth) * 3 * kStripRows);
    std::vector<double> a(alpha ? static_cast<size_t>(fileWidth) * kStripRows : 0);
    for (;;) {
      if (cancel && cancel->load()) return;
      const int32_t s = next.fetch_add(1);
      if (s >= strips) return;
      const int32_t y0 = s * kStripRows;
      const int32_t count = std::min(kStripRows, fileHeight - y0);
      for (int32_t row = 0; row < count; ++row) {
        for (int32_t x = 0; x < fileWidth; ++x) {
          const int32_t texel = vertical ? y0 + row : inward ? texels - 1 - x : x;
          const size_t at =
              static_cast<size_t>(row) * static_cast<size_t>(fileWidth) + static_cast<size_t>(x);
          for (size_t c = 0; c < 3; ++c) {
            rgb[at * 3 + c] = rgbLine[static_cast<size_t>(texel) * 3 + c];
          }
          if (alpha) a[at] = lineAlpha[static_cast<size_t>(texel)];
        }
      }
      vxout::Rows rows;
      rows.firstRow = y0;
      rows.count = count;
      rows.rgb = rgb.data();
      rows.alpha = alpha ? a.data() : nullptr;
      if (!writer.Submit(s, rows, worker)) return;
      reporter.Rows(fileHeight, writer.RowsWritten());
    }
  };
  std::vector<std::thread> pool;
  for (int32_t i = 1; i < workers; ++i) {
    try {
      pool.emplace_back(work, i);
    } catch (...) {
      break;  // fewer threads; this one still works
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (cancel && cancel->load()) return kExitInterrupted;  // first, as in RenderDisc
  if (writer.Failed()) {
    *error = writer.Error();
    return kExitFailure;
  }
  reporter.Rows(fileHeight, writer.RowsWritten());
  return kExitOk;
}

// Refuses every write once the render is cancelled, so that an encoder in
// the middle of a long write gives up at its next one: OpenEXR compresses
// and writes a whole batch of row blocks in one call, which took up to a
// quarter of a second on a loaded machine after the render had stopped.
class StopOnCancel : public vxout::ByteSink {
 public:
  StopOnCancel(vxout::ByteSink& sink, const std::atomic<bool>* cancel)
      : sink_(sink), cancel_(cancel) {}
  bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) override {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
      *error = "cancelled";
      return false;
    }
    return sink_.WriteAt(offset, data, n, error);
  }

 private:
  vxout::ByteSink& sink_;
  const std::atomic<bool>* cancel_;
};

}  // namespace

bool ShadersAreRadial(vxhost::Host& host, const std::vector<VxNode*>& shaders) {
  for (VxNode* shader : shaders) {
    VxShadingQuery query = VxShadingQueryInit();
    host.SendMessage(shader, VELORIX_MSG_GET_BANDS, &query);
    if ((query.flags & VELORIX_SHADING_RADIAL) == 0) return false;
  }
  return !shaders.empty();
}

void OutputSize(const RenderJob& job, int32_t* width, int32_t* height) {
  const bool vertical = job.look.layout == vximage::Layout::kStrip &&
                        job.look.orientation == vximage::StripOrientation::kVertical;
  *width = vertical ? job.height : job.width;
  *height = vertical ? job.width : job.height;
}

uint64_t FilePixelBytes(const RenderJob& job, bool alpha) {
  const uint64_t channels = alpha ? 4 : 3;
  const uint64_t sampleBytes = job.format == vximage::ImageFormat::kPng ? job.depth / 8
                               : job.format == vximage::ImageFormat::kExr
                                   ? static_cast<uint64_t>(vxout::ExrPixelsDepth(job.exrPixels) / 8)
                                   : 4;
  return channels * sampleBytes;
}

uint64_t KeepableBytes(const RenderJob& job, bool alpha) {
  if (job.look.layout == vximage::Layout::kStrip || !job.shareSamples) return 0;
  // Half the rows, each of the left half and the middle, in the file's form.
  const uint64_t w = static_cast<uint64_t>(std::max(job.width, 0));
  const uint64_t h = static_cast<uint64_t>(std::max(job.height, 0));
  return (h / 2) * ((w + 1) / 2) * FilePixelBytes(job, alpha);
}

uint64_t EstimateRenderMemory(const RenderJob& job, bool alpha) {
  int32_t w = 0, h = 0;
  OutputSize(job, &w, &h);
  const int32_t threads = ResolveThreads(job.threads, StripCount(h));
  const uint64_t shaders = alpha ? 2 : 1;
  const uint64_t width = static_cast<uint64_t>(w);
  const uint64_t stripPixels = width * kStripRows;
  const uint64_t channels = alpha ? 4 : 3;
  const uint64_t pixelBytes = FilePixelBytes(job, alpha);
  const uint64_t sampleBytes = pixelBytes / channels;
  uint64_t bytes = 0;
  if (job.look.layout == vximage::Layout::kStrip) {
    // Shaded strips: three doubles a pixel and shader, plus A; the line.
    bytes += static_cast<uint64_t>(threads) * stripPixels * (24 * shaders + (alpha ? 8 : 0));
    bytes += static_cast<uint64_t>(job.width) * 24 * shaders * 2;
  } else {
    // Per render thread a row of doubles a shader and the strip's pixels in
    // the file's form; the kept rows.
    bytes += static_cast<uint64_t>(threads) * (width * 24 * shaders + stripPixels * pixelBytes);
    bytes += std::min(job.reuseBytes, KeepableBytes(job, alpha));
  }
  // Strips in flight: at most the raw size of a strip each.
  bytes += static_cast<uint64_t>(2 * threads + 2) * stripPixels * channels * sampleBytes;
  // OpenEXR's batches (up to 64 MiB) are covered by strips in flight, twice.
  if (job.format == vximage::ImageFormat::kExr) bytes += uint64_t{128} << 20;
  // The encoder's own buffers: per thread a filtered strip and zlib's state
  // for PNG, the batches of scanline blocks for OpenEXR.
  if (job.format == vximage::ImageFormat::kPng) {
    bytes += static_cast<uint64_t>(threads) * (stripPixels * channels * sampleBytes + (320u << 10));
  } else if (job.format == vximage::ImageFormat::kExr) {
    // OpenEXR's line buffers and the writer's batch, twice.
    vxout::ImageSpec spec;
    spec.width = w;
    spec.alpha = alpha;
    spec.exrCompression = job.exrCompression;
    spec.exrPixels = job.exrPixels;
    spec.threads = threads;
    bytes += vxout::ExrLineBufferBytes(spec);
    bytes += uint64_t{128} << 20;
  } else {
    bytes += static_cast<uint64_t>(threads) * stripPixels * 12;
  }
  return bytes;
}

int RenderToSink(ToolSession& session, VxNode* alphaCopy, const RenderJob& job,
                 vxout::ByteSink& sink, const ProgressFn& progress, const std::atomic<bool>* cancel,
                 std::string* error) {
  return RenderNodesToSink(session.GetHost(), session.Shader(), alphaCopy, job, sink, progress,
                           cancel, error);
}

int RenderNodesToSink(vxhost::Host& host, VxNode* shader, VxNode* alphaCopy, const RenderJob& job,
                      vxout::ByteSink& sink, const ProgressFn& progress,
                      const std::atomic<bool>* cancel, std::string* error) {
  try {
    int32_t fileWidth = 0, fileHeight = 0;
    OutputSize(job, &fileWidth, &fileHeight);
    Reporter reporter(progress, fileHeight);
    reporter.Phase(RenderPhase::kPreparing);
    const bool strip = job.look.layout == vximage::Layout::kStrip;
    const int32_t threads =
        strip
            ? ResolveThreads(job.threads, std::max(StripCount(fileHeight), (job.width + 255) / 256))
            : ResolveThreads(job.threads, StripCount(job.height));

    vxout::ImageSpec spec;
    spec.width = fileWidth;
    spec.height = fileHeight;
    spec.alpha = alphaCopy != nullptr;
    spec.format = job.format;
    spec.depth = job.depth;
    spec.pngCompression = job.pngCompression;
    spec.exrCompression = job.exrCompression;
    spec.exrPixels = job.exrPixels;
    spec.colourSpace = job.look.colourSpace;
    spec.metadata = job.metadata;
    spec.threads = threads;
    StopOnCancel output(sink, cancel);
    std::unique_ptr<vxout::Encoder> encoder = vxout::MakeEncoder(spec, output, error);
    if (!encoder) return kExitFailure;
    if (!encoder->Begin(error)) return kExitFailure;

    std::vector<VxNode*> shaders{shader};
    if (alphaCopy != nullptr) shaders.push_back(alphaCopy);
    const int status =
        strip ? RenderStrip(host, shaders, job, *encoder, threads, reporter, cancel, error)
              : RenderDisc(host, shaders, job, *encoder, threads, reporter, cancel, error);
    if (status != kExitOk) return status;
    reporter.Phase(RenderPhase::kFinishing);
    if (!encoder->Finish(error)) return kExitFailure;
    if (cancel && cancel->load()) return kExitInterrupted;
    reporter.Phase(RenderPhase::kDone);
    return kExitOk;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return kExitFailure;
  } catch (const std::exception& e) {
    *error = std::string("internal error: ") + e.what();
    return kExitFailure;
  }
}

}  // namespace vxtool
