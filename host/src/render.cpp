// The texture renderer: InitRender once, Output per pixel on a thread pool,
// FreeRender once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "vxhost/host.h"

namespace vxhost {

int32_t UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

namespace {

// Upper bound of the pixel count, so that the buffer (3 doubles a pixel)
// stays below about 1.5 GiB.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr int32_t kMaxThreads = 256;

VxInitRenderStruct MakeInitRender(const Host& host, ShaderNode* shader, int32_t threads,
                                  double time) {
  VxInitRenderStruct irs{};
  irs.size = sizeof(VxInitRenderStruct);
  irs.version = host.ApiLevel();
  irs.document = shader->GetDocument();
  irs.time = time;
  irs.threadCount = threads;
  irs.flags = 0;
  return irs;
}

VxChannelData MakeSample(double u, double v, double w, double du, double dv, double time) {
  // Every field set one by one: a zeroed record first costs a string store
  // a sample.
  VxChannelData cd;
  cd.size = sizeof(VxChannelData);
  cd.p = VxVector{u, v, w};
  cd.n = VxVector{0.0, 0.0, 0.0};
  cd.d = VxVector{du, dv, 0.0};
  cd.t = time;
  cd.off = 0.0;
  cd.scale = 1.0;
  return cd;
}

ShaderNode* RenderableShader(VxNode* node, std::string* why) {
  ShaderNode* s = node != nullptr ? node->AsShader() : nullptr;
  if (s == nullptr) {
    *why = "not a plug-in shader node";
    return nullptr;
  }
  if (!s->HasData()) {
    *why = "the shader node has no data object (its module is gone)";
    return nullptr;
  }
  if (s->Callbacks().Output == nullptr) {
    *why = "the plug-in has no Output callback";
    return nullptr;
  }
  return s;
}

// The order in which a pixel's sample values are added: the sub-grid's
// points in orbits under its reflections (a to sx - 1 - a, b to sy - 1 - b,
// and the swap of a and b when sx == sy), each orbit added in ascending
// order. A pixel and its mirror or transposed image hold the same values at
// reflected points, so both add the same numbers in the same order.
struct SampleOrbits {
  std::vector<int32_t> members;  // sample index b * sx + a, orbit by orbit
  std::vector<int32_t> starts;   // orbit k: members[starts[k] .. starts[k + 1])
};

SampleOrbits MakeOrbits(int32_t sx, int32_t sy) {
  SampleOrbits o;
  const int32_t n = sx * sy;
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (int32_t s = 0; s < n; ++s) {
    if (seen[static_cast<size_t>(s)]) continue;
    o.starts.push_back(static_cast<int32_t>(o.members.size()));
    std::vector<int32_t> orbit;
    auto add = [&](int32_t a, int32_t b) {
      const int32_t i = b * sx + a;
      if (!seen[static_cast<size_t>(i)]) {
        seen[static_cast<size_t>(i)] = 1;
        orbit.push_back(i);
      }
    };
    const int32_t a0 = s % sx;
    const int32_t b0 = s / sx;
    for (int32_t swap = 0; swap < (sx == sy ? 2 : 1); ++swap) {
      const int32_t a = swap ? b0 : a0;
      const int32_t b = swap ? a0 : b0;
      add(a, b);
      add(sx - 1 - a, b);
      add(a, sy - 1 - b);
      add(sx - 1 - a, sy - 1 - b);
    }
    std::sort(orbit.begin(), orbit.end());
    o.members.insert(o.members.end(), orbit.begin(), orbit.end());
  }
  o.starts.push_back(static_cast<int32_t>(o.members.size()));
  return o;
}

// A total order on doubles by their bits: -0 before +0, ties only between
// equal bits.
int64_t OrderKey(double v) {
  int64_t i = 0;
  std::memcpy(&i, &v, sizeof i);
  return i < 0 ? i ^ INT64_MAX : i;
}

// Channel c of the sum of a pixel's sample values (vals: three a sample).
double SumSamples(const SampleOrbits& o, const double* vals, int c) {
  double total = 0.0;
  double part[8];  // an orbit has at most 8 points
  for (size_t k = 0; k + 1 < o.starts.size(); ++k) {
    const int32_t first = o.starts[k];
    const int32_t size = o.starts[k + 1] - first;
    for (int32_t i = 0; i < size; ++i) {
      const double v = vals[3 * static_cast<size_t>(o.members[static_cast<size_t>(first + i)]) +
                            static_cast<size_t>(c)];
      int32_t j = i;
      for (; j > 0 && OrderKey(part[j - 1]) > OrderKey(v); --j) part[j] = part[j - 1];
      part[j] = v;
    }
    double sum = part[0];
    for (int32_t i = 1; i < size; ++i) sum += part[i];
    total += sum;
  }
  return total;
}

// Pixel-space sample positions, as the renderer forms them.
double SubPosition(int32_t pixel, int32_t sub, int32_t samples) {
  return samples == 1 ? static_cast<double>(pixel) + 0.5
                      : static_cast<double>(pixel) +
                            (static_cast<double>(sub) + 0.5) / static_cast<double>(samples);
}

// Largest count of sample positions along a side for which the renderer
// keeps their |2u - 1| (8 bytes each); beyond it every sample is shaded.
constexpr int64_t kMaxKeyedPositions = int64_t{1} << 22;

// |2t - 1| of each sample position along a side of `size` pixels, and
// whether each pixel's positions are those of its mirror image reversed.
bool MakeSideKeys(int32_t size, int32_t samples, std::vector<double>* keys,
                  std::vector<char>* mirrored) {
  if (int64_t{size} * samples > kMaxKeyedPositions) return false;
  try {
    keys->resize(static_cast<size_t>(size) * static_cast<size_t>(samples));
    mirrored->resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  for (int32_t p = 0; p < size; ++p) {
    for (int32_t s = 0; s < samples; ++s) {
      const double t = SubPosition(p, s, samples) / static_cast<double>(size);
      (*keys)[static_cast<size_t>(p) * samples + s] = std::fabs(2.0 * t - 1.0);
    }
  }
  for (int32_t p = 0; p < size; ++p) {
    bool same = true;
    for (int32_t s = 0; s < samples && same; ++s) {
      same = (*keys)[static_cast<size_t>(p) * samples + s] ==
             (*keys)[static_cast<size_t>(size - 1 - p) * samples + (samples - 1 - s)];
    }
    (*mirrored)[static_cast<size_t>(p)] = same ? 1 : 0;
  }
  return true;
}

// Kept rows read at once for the transposed pixels of a strip.
constexpr int32_t kTileColumns = 64;

// One pixel of pb bytes; the common sizes as fixed-size copies, which
// compile to a load and a store or two.
inline void CopyPixel(unsigned char* to, const unsigned char* from, size_t pb) {
  switch (pb) {
    case 3:
      std::memcpy(to, from, 3);
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 6:
      std::memcpy(to, from, 6);
      return;
    case 8:
      std::memcpy(to, from, 8);
      return;
    case 12:
      std::memcpy(to, from, 12);
      return;
    case 16:
      std::memcpy(to, from, 16);
      return;
    case 24:
      std::memcpy(to, from, 24);
      return;
    default:
      std::memcpy(to, from, pb);
  }
}

// The pixels [first, end) of a row of `width` pixels of pb bytes from their
// mirror images, width - 1 - x; the common sizes as fixed-size copies.
template <size_t N>
void ReverseFixed(unsigned char* row, size_t first, size_t end, size_t width) {
  for (size_t x = first; x < end; ++x) std::memcpy(row + x * N, row + (width - 1 - x) * N, N);
}

void ReversePixels(unsigned char* row, size_t first, size_t width, size_t pb) {
  switch (pb) {
    case 3:
      return ReverseFixed<3>(row, first, width, width);
    case 4:
      return ReverseFixed<4>(row, first, width, width);
    case 6:
      return ReverseFixed<6>(row, first, width, width);
    case 8:
      return ReverseFixed<8>(row, first, width, width);
    case 12:
      return ReverseFixed<12>(row, first, width, width);
    case 16:
      return ReverseFixed<16>(row, first, width, width);
    case 24:
      return ReverseFixed<24>(row, first, width, width);
    default:
      for (size_t x = first; x < width; ++x) {
        std::memcpy(row + x * pb, row + (width - 1 - x) * pb, pb);
      }
  }
}

// The pixel form of a render without a converter: the shaders' doubles side
// by side (context: the shader count).
void SideBySide(void* context, const double* const* planes, size_t count, unsigned char* out) {
  const size_t shaders = *static_cast<const size_t*>(context);
  const size_t bytes = 3 * sizeof(double);
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < shaders; ++k) {
      std::memcpy(out + (i * shaders + k) * bytes, planes[k] + 3 * i, bytes);
    }
  }
}

}  // namespace

RenderResult Host::Render(VxNode* node, const RenderOptions& options, std::vector<double>* rgb) {
  RenderResult result;
  if (RenderableShader(node, &result.error) == nullptr) return result;
  const int32_t width = options.width;
  const int32_t height = options.height;
  if (width < 1 || height < 1 || width > kMaxRenderSide || height > kMaxRenderSide ||
      int64_t{width} * int64_t{height} > kMaxPixels) {
    result.error = "bad image size " + std::to_string(width) + " x " + std::to_string(height);
    return result;
  }
  if (rgb == nullptr) {
    result.error = "no output buffer";
    return result;
  }
  const size_t rowValues = static_cast<size_t>(width) * 3;
  std::vector<char> delivered;
  try {
    // Every row that is delivered is written whole, and the others are
    // cleared after the render; so a reused buffer is not cleared first, a
    // serial pass over the whole image that would hold every thread back.
    rgb->resize(rowValues * static_cast<size_t>(height));
    delivered.assign(static_cast<size_t>(height), 0);
  } catch (...) {
    result.error = "no storage for the image";
    return result;
  }
  StreamOptions so;
  so.width = width;
  so.height = height;
  so.threads = options.threads;
  so.time = options.time;
  so.stripRows = 1;  // one row a strip: progress and cancel between rows
  so.progress = options.progress;
  so.cancel = options.cancel;
  double* out = rgb->data();
  so.sink = [out, rowValues, &delivered](const RenderStrip& strip) {
    std::copy(strip.planes[0], strip.planes[0] + rowValues * static_cast<size_t>(strip.rows),
              out + static_cast<size_t>(strip.firstRow) * rowValues);
    delivered[static_cast<size_t>(strip.firstRow)] = 1;  // one row a strip: no two share a byte
    return true;
  };
  result = RenderStreamed({node}, so);
  for (int32_t y = 0; y < height; ++y) {
    if (!delivered[static_cast<size_t>(y)]) {
      std::fill(out + static_cast<size_t>(y) * rowValues,
                out + static_cast<size_t>(y + 1) * rowValues, 0.0);
    }
  }
  return result;
}

RenderResult Host::RenderStreamed(const std::vector<VxNode*>& nodes, const StreamOptions& options) {
  RenderResult result;
  std::vector<ShaderNode*> shaders;
  for (VxNode* node : nodes) {
    ShaderNode* s = RenderableShader(node, &result.error);
    if (s == nullptr) return result;
    shaders.push_back(s);
  }
  if (shaders.empty()) {
    result.error = "no shader to render";
    return result;
  }
  const int32_t width = options.width;
  const int32_t height = options.height;
  if (width < 1 || height < 1) {
    result.error = "bad image size " + std::to_string(width) + " x " + std::to_string(height);
    return result;
  }
  if (options.stripRows < 1 || options.samplesX < 1 || options.samplesY < 1) {
    result.error = "bad strip height or sample count";
    return result;
  }
  if (!options.sink) {
    result.error = "no strip sink";
    return result;
  }
  const int32_t stripRows = std::min(options.stripRows, height);
  const int32_t strips = static_cast<int32_t>((int64_t{height} + stripRows - 1) / stripRows);
  int32_t threads = options.threads;
  if (threads <= 0) threads = UsableCores();
  threads = std::max(1, std::min({threads, kMaxThreads, strips}));

  // A pixel as the render keeps and delivers it: the converter's bytes, or
  // without one the shaders' doubles side by side (24 bytes each).
  const bool converting = options.convert.convert != nullptr;
  if (converting && (options.convert.pixelBytes == 0 || options.convert.pixelBytes > 4096)) {
    result.error = "bad pixel size of the converter";
    return result;
  }
  const size_t shaderCount = shaders.size();
  const size_t pixelBytes =
      converting ? options.convert.pixelBytes : 3 * sizeof(double) * shaderCount;

  // Per thread, allocated before anything is called (a thread that gets
  // none is not started): a row of doubles per shader to shade into, the
  // strip's pixels, and without a converter and with several shaders the
  // strip's planes, which the sink reads.
  const size_t rowValues = static_cast<size_t>(width) * 3;
  const size_t stripPixels = static_cast<size_t>(width) * static_cast<size_t>(stripRows);
  struct ThreadBuffers {
    std::vector<std::vector<double>> rows;    // one per shader
    std::vector<double> pixels;               // stripPixels * pixelBytes bytes, aligned
    std::vector<std::vector<double>> planes;  // one per shader, or none
  };
  const bool splitPlanes = !converting && shaderCount > 1;
  // Sizes beyond any machine's memory are refused before their products
  // can wrap around.
  constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 48;
  if (stripPixels > kMaxBufferBytes / pixelBytes ||
      rowValues * sizeof(double) > kMaxBufferBytes / shaderCount) {
    result.error = "no storage for a strip of " + std::to_string(stripRows) + " rows";
    return result;
  }
  std::vector<ThreadBuffers> buffers;
  try {
    buffers.reserve(static_cast<size_t>(threads));
    for (int32_t t = 0; t < threads; ++t) {
      ThreadBuffers mine;
      mine.rows.assign(shaderCount, std::vector<double>(rowValues));
      mine.pixels.resize((stripPixels * pixelBytes + sizeof(double) - 1) / sizeof(double));
      if (splitPlanes) mine.planes.assign(shaderCount, std::vector<double>(rowValues * stripRows));
      buffers.push_back(std::move(mine));
    }
  } catch (...) {
    if (buffers.empty()) {
      result.error = "no storage for a strip of " + std::to_string(stripRows) + " rows";
      return result;
    }
    threads = static_cast<int32_t>(buffers.size());
  }

  // InitRender on each shader in order; a refusal frees what was prepared.
  size_t prepared = 0;
  result.initResult = VX_INITRENDER_OK;
  for (ShaderNode* shader : shaders) {
    const VxShaderCallbacks& cb = shader->Callbacks();
    const VxInitRenderStruct irs = MakeInitRender(*this, shader, threads, options.time);
    result.initResult =
        cb.InitRender != nullptr ? cb.InitRender(shader->Data(), shader, &irs) : VX_INITRENDER_OK;
    ++prepared;
    if (result.initResult != VX_INITRENDER_OK) break;
  }
  auto freeRenders = [&]() {
    for (size_t i = prepared; i-- > 0;) {
      const VxShaderCallbacks& cb = shaders[i]->Callbacks();
      if (cb.FreeRender != nullptr) cb.FreeRender(shaders[i]->Data(), shaders[i]);
    }
  };
  if (result.initResult != VX_INITRENDER_OK) {
    freeRenders();
    result.status = RenderStatus::kInitFailed;
    return result;
  }
  if (options.prepared) {
    try {
      options.prepared();
    } catch (...) {
      // Advisory, like progress.
    }
  }

  // Strips are handed out in order from a shared counter: one atomic step
  // per strip, none per sample. The counters have cache lines of their own.
  struct alignas(64) Counter {
    std::atomic<int32_t> value{0};
  };
  Counter nextStrip;
  Counter rowsDone;
  std::atomic<bool> sinkFailed{false};
  std::mutex progressMutex;
  struct Target {
    decltype(VxShaderCallbacks::Output) output;
    VxNodeData* data;
    VxNode* node;
  };
  std::vector<Target> targets;
  for (ShaderNode* shader : shaders) {
    targets.push_back(Target{shader->Callbacks().Output, shader->Data(), shader});
  }

  // The disc's symmetry, when every shader promises it: the |2u - 1| and
  // |2v - 1| of each sample position, which pixels mirror their partner,
  // and the kept rows of the upper half (left half and middle), in the
  // delivered form.
  const int32_t sxAll = options.samplesX;
  const int32_t syAll = options.samplesY;
  std::vector<double> colKeys, rowKeys;
  std::vector<char> colMirrored, rowMirrored;
  bool radial = options.radialColour && !options.samplePoint &&
                MakeSideKeys(width, sxAll, &colKeys, &colMirrored) &&
                MakeSideKeys(height, syAll, &rowKeys, &rowMirrored);
  const bool transpose = radial && width == height && sxAll == syAll;
  // Whether every column of the right half mirrors its partner, so that
  // the right half of a row is its left half reversed.
  const bool rightMirrored =
      radial && std::all_of(colMirrored.begin() + (static_cast<std::ptrdiff_t>(width) + 1) / 2,
                            colMirrored.end(), [](char c) { return c != 0; });
  const size_t keptColumns = (static_cast<size_t>(width) + 1) / 2;
  const size_t keptRowBytes = keptColumns * pixelBytes;
  int32_t keptRows = 0;
  std::unique_ptr<unsigned char[]> kept;
  std::unique_ptr<std::atomic<uint8_t>[]> keptReady;
  if (radial) {
    keptRows = static_cast<int32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(height / 2), options.reuseBytes / keptRowBytes));
    // Fewer rows when the memory is not there; with none, mirroring within
    // rows and pixels remains.
    while (keptRows > 0 && !kept) {
      try {
        kept.reset(new unsigned char[keptRowBytes * static_cast<size_t>(keptRows)]);
        keptReady.reset(new std::atomic<uint8_t>[static_cast<size_t>(keptRows)]());
      } catch (...) {
        kept.reset();
        keptRows /= 2;
      }
    }
  }
  const SampleOrbits orbits = MakeOrbits(sxAll, syAll);
  size_t sideBySideShaders = shaderCount;
  const PixelConverter convert =
      converting ? options.convert : PixelConverter{&SideBySide, &sideBySideShaders, pixelBytes};

  auto worker = [&](int32_t index) {
    // Everything a sample needs, in this thread's own locals: the calling
    // thread renders too, and the sample records it writes on its stack lie
    // just below this frame, so per-sample reads of this frame by the other
    // threads would keep losing those cache lines to it.
    const std::vector<Target> mine = targets;
    const int32_t w = width;
    const int32_t h = height;
    const int32_t sr = stripRows;
    const int32_t sx = sxAll;
    const int32_t sy = syAll;
    const int32_t n = sx * sy;
    const size_t pb = pixelBytes;
    const PixelConverter conv = convert;
    const double count = static_cast<double>(sx) * static_cast<double>(sy);
    const double time = options.time;
    const double du = 1.0 / static_cast<double>(w);
    const double dv = 1.0 / static_cast<double>(h);
    const std::atomic<bool>* cancel = options.cancel;
    const std::function<VxVector(double, double)> map = options.samplePoint;
    ThreadBuffers& buf = buffers[static_cast<size_t>(index)];
    unsigned char* stripPixelBytes = reinterpret_cast<unsigned char*>(buf.pixels.data());
    std::vector<const double*> planePointers;
    if (!converting) {
      if (splitPlanes) {
        for (const std::vector<double>& p : buf.planes) planePointers.push_back(p.data());
      } else {
        planePointers.push_back(buf.pixels.data());  // one shader: its doubles as they are
      }
    }
    std::vector<const double*> runPlanes(mine.size());
    std::vector<char> tileCopied(transpose ? static_cast<size_t>(keptRows) : 0);
    std::vector<unsigned char> tile(transpose ? kTileColumns * static_cast<size_t>(sr) * pb : 0);
    std::vector<double> vals(static_cast<size_t>(n) * 3);
    auto shade = [&](const Target& t, double px, double py) {
      VxVector p{px / static_cast<double>(w), py / static_cast<double>(h), 0.0};
      if (map) p = map(px, py);
      const VxChannelData cd = MakeSample(p.x, p.y, p.z, du, dv, time);
      VxVector c{0.0, 0.0, 0.0};
      t.output(t.data, t.node, &cd, &c);
      return c;
    };
    // One pixel from its samples; with the symmetry, a point whose |x| and
    // |y| (or swapped) equal those of an earlier point of its orbit takes
    // that point's value.
    auto shadePixel = [&](const Target& t, int32_t x, int32_t y, double* out) {
      if (n == 1) {
        const VxVector c = shade(t, static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
        out[0] = c.x;
        out[1] = c.y;
        out[2] = c.z;
        return;
      }
      for (size_t k = 0; k + 1 < orbits.starts.size(); ++k) {
        const int32_t first = orbits.starts[k];
        const int32_t last = orbits.starts[k + 1];
        for (int32_t i = first; i < last; ++i) {
          const int32_t sample = orbits.members[static_cast<size_t>(i)];
          const int32_t a = sample % sx;
          const int32_t b = sample / sx;
          double* v = vals.data() + 3 * static_cast<size_t>(sample);
          int32_t same = -1;
          if (radial) {
            const double kx = colKeys[static_cast<size_t>(x) * sx + a];
            const double ky = rowKeys[static_cast<size_t>(y) * sy + b];
            for (int32_t j = first; j < i && same < 0; ++j) {
              const int32_t other = orbits.members[static_cast<size_t>(j)];
              const double ox = colKeys[static_cast<size_t>(x) * sx + other % sx];
              const double oy = rowKeys[static_cast<size_t>(y) * sy + other / sx];
              if ((ox == kx && oy == ky) || (ox == ky && oy == kx)) same = other;
            }
          }
          if (same >= 0) {
            std::copy(vals.data() + 3 * static_cast<size_t>(same),
                      vals.data() + 3 * static_cast<size_t>(same) + 3, v);
          } else {
            const VxVector c = shade(t, SubPosition(x, a, sx), SubPosition(y, b, sy));
            v[0] = c.x;
            v[1] = c.y;
            v[2] = c.z;
          }
        }
      }
      for (int c = 0; c < 3; ++c) out[c] = SumSamples(orbits, vals.data(), c) / count;
    };
    // Row y into row (w pixels of pb bytes); false when cancelled part way.
    // A pixel is copied, in this order of preference, from its mirror image
    // in this row, from the kept mirror row, or from its transposed image in
    // a kept row, whenever the points of both agree; otherwise every shader
    // shades it, and each run of shaded pixels is converted once. Pixels
    // x < tileEnd with tileCopied[x] were copied from their transposed
    // images already, a tile of the strip at a time.
    auto shadeRow = [&](int32_t y, unsigned char* row, int32_t tileEnd, bool tileWhole) {
      const int32_t m = h - 1 - y;
      const unsigned char* mirrorRow = nullptr;
      if (radial && m < y && m < keptRows && rowMirrored[static_cast<size_t>(y)] &&
          keptReady[static_cast<size_t>(m)].load(std::memory_order_acquire)) {
        mirrorRow = kept.get() + static_cast<size_t>(m) * keptRowBytes;
      }
      const bool across = transpose && static_cast<size_t>(y) < keptColumns;
      int32_t runStart = -1;
      auto endRun = [&](int32_t end) {
        if (runStart < 0) return;
        for (size_t k = 0; k < mine.size(); ++k) {
          runPlanes[k] = buf.rows[k].data() + 3 * static_cast<size_t>(runStart);
        }
        conv.convert(conv.context, runPlanes.data(), static_cast<size_t>(end - runStart),
                     row + static_cast<size_t>(runStart) * pb);
        runStart = -1;
      };
      int32_t x = 0;
      if (mirrorRow != nullptr) {
        std::memcpy(row, mirrorRow, keptRowBytes);  // the whole left half and middle
        x = static_cast<int32_t>(keptColumns);
      } else if (across && tileWhole) {
        x = tileEnd;  // copied already
      }
      for (; x < w; ++x) {
        // The right half copies from the left, which is converted by then.
        if (static_cast<size_t>(x) == keptColumns) {
          endRun(x);
          if (rightMirrored) {
            ReversePixels(row, keptColumns, static_cast<size_t>(w), pb);
            break;
          }
        }
        if (radial && static_cast<size_t>(x) >= keptColumns &&
            colMirrored[static_cast<size_t>(x)]) {
          endRun(x);
          CopyPixel(row + static_cast<size_t>(x) * pb, row + static_cast<size_t>(w - 1 - x) * pb,
                    pb);
          continue;
        }
        if (across && x < y && x < keptRows) {
          if (x < tileEnd) {
            if (tileCopied[static_cast<size_t>(x)]) {
              endRun(x);
              continue;
            }
          } else if (keptReady[static_cast<size_t>(x)].load(std::memory_order_acquire)) {
            endRun(x);
            CopyPixel(
                row + static_cast<size_t>(x) * pb,
                kept.get() + static_cast<size_t>(x) * keptRowBytes + static_cast<size_t>(y) * pb,
                pb);
            continue;
          }
        }
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        if (runStart < 0) runStart = x;
        for (size_t k = 0; k < mine.size(); ++k) {
          shadePixel(mine[k], x, y, buf.rows[k].data() + 3 * static_cast<size_t>(x));
        }
      }
      endRun(w);
      if (radial && y < keptRows) {
        std::memcpy(kept.get() + static_cast<size_t>(y) * keptRowBytes, row, keptRowBytes);
        keptReady[static_cast<size_t>(y)].store(1, std::memory_order_release);
      }
      return true;
    };
    for (;;) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
      if (sinkFailed.load(std::memory_order_relaxed)) return;
      const int32_t s = nextStrip.value.fetch_add(1, std::memory_order_relaxed);
      if (s >= strips) return;
      const int32_t y0 = s * sr;
      const int32_t rows = std::min(sr, h - y0);
      const size_t rowBytes = static_cast<size_t>(w) * pb;
      // The strip's transposed pixels from rows finished before it, a tile
      // at a time: kept row x holds pixel (x, y) of each upper row y of the
      // strip side by side at its columns y. A block of kept rows is read
      // into a small buffer first, then written row by row: rows of a large
      // image lie a multiple of 4 KiB apart, and a loop down the strip's
      // rows would keep evicting its own cache lines.
      int32_t tileEnd = 0;
      bool tileWhole = true;  // every pixel below tileEnd copied
      if (transpose && static_cast<size_t>(y0) < keptColumns) {
        tileEnd = std::min(y0, keptRows);
        const size_t upper = std::min<size_t>(static_cast<size_t>(rows), keptColumns - y0);
        for (int32_t kb = 0; kb < tileEnd; kb += kTileColumns) {
          const int32_t ke = std::min(tileEnd, kb + kTileColumns);
          for (int32_t kx = kb; kx < ke; ++kx) {
            const bool ready = keptReady[static_cast<size_t>(kx)].load(std::memory_order_acquire);
            tileCopied[static_cast<size_t>(kx)] = ready ? 1 : 0;
            tileWhole = tileWhole && ready;
            if (ready) {
              std::memcpy(tile.data() + static_cast<size_t>(kx - kb) * upper * pb,
                          kept.get() + static_cast<size_t>(kx) * keptRowBytes +
                              static_cast<size_t>(y0) * pb,
                          upper * pb);
            }
          }
          for (size_t r = 0; r < upper; ++r) {
            unsigned char* to = stripPixelBytes + r * rowBytes;
            for (int32_t kx = kb; kx < ke; ++kx) {
              if (!tileCopied[static_cast<size_t>(kx)]) continue;
              CopyPixel(to + static_cast<size_t>(kx) * pb,
                        tile.data() + (static_cast<size_t>(kx - kb) * upper + r) * pb, pb);
            }
          }
        }
      }
      for (int32_t r = 0; r < rows; ++r) {
        if (!shadeRow(y0 + r, stripPixelBytes + static_cast<size_t>(r) * rowBytes, tileEnd,
                      tileWhole)) {
          return;  // cancelled: the strip is not delivered
        }
      }
      if (splitPlanes) {
        // The shaders' doubles, side by side in each pixel, into a plane each.
        const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(rows);
        for (size_t k = 0; k < mine.size(); ++k) {
          double* plane = buf.planes[k].data();
          for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(plane + 3 * i, stripPixelBytes + i * pb + k * 3 * sizeof(double),
                        3 * sizeof(double));
          }
        }
      }
      RenderStrip strip;
      strip.index = s;
      strip.firstRow = y0;
      strip.rows = rows;
      strip.width = w;
      strip.worker = index;
      if (converting) {
        strip.pixels = stripPixelBytes;
      } else {
        strip.planes = planePointers.data();
        strip.planeCount = static_cast<int32_t>(planePointers.size());
      }
      bool ok = false;
      try {
        ok = options.sink(strip);
      } catch (...) {
        ok = false;  // a throwing sink must not end a render thread (and the process)
      }
      if (!ok) {
        sinkFailed.store(true);
        return;
      }
      const int32_t done = rowsDone.value.fetch_add(rows, std::memory_order_relaxed) + rows;
      if (options.progress) {
        std::lock_guard<std::mutex> lock(progressMutex);
        try {
          options.progress(done);
        } catch (...) {
          // A throwing callback must not end a render thread (and the process).
        }
      }
    }
  };

  std::vector<std::thread> pool;
  for (int32_t i = 1; i < threads; ++i) {
    try {
      pool.emplace_back(worker, i);
    } catch (...) {
      break;  // fewer threads; the calling thread still works
    }
  }
  worker(0);
  for (std::thread& t : pool) t.join();

  freeRenders();
  result.rowsDone = rowsDone.value.load();
  result.status = sinkFailed.load()           ? RenderStatus::kSinkFailed
                  : result.rowsDone == height ? RenderStatus::kOk
                                              : RenderStatus::kCancelled;
  return result;
}

int32_t Host::RenderTexture(VxNode* shader, int32_t width, int32_t height, int32_t threads,
                            std::vector<double>* rgb) {
  RenderOptions options;
  options.width = width;
  options.height = height;
  options.threads = threads;
  return Render(shader, options, rgb).initResult;
}

RenderSession::RenderSession(Host& host, VxNode* node, int32_t threadCount, double time)
    : host_(host), time_(time) {
  std::string why;
  shader_ = RenderableShader(node, &why);
  if (shader_ == nullptr) {
    host_.Diagnose("RenderSession: " + why);
    return;
  }
  const VxShaderCallbacks& cb = shader_->Callbacks();
  const VxInitRenderStruct irs = MakeInitRender(host_, shader_, std::max(1, threadCount), time);
  initResult_ =
      cb.InitRender != nullptr ? cb.InitRender(shader_->Data(), shader_, &irs) : VX_INITRENDER_OK;
  initialised_ = true;
}

RenderSession::~RenderSession() {
  if (initialised_ && shader_->HasData() && shader_->Callbacks().FreeRender != nullptr) {
    shader_->Callbacks().FreeRender(shader_->Data(), shader_);
  }
}

VxVector RenderSession::ShadeOne(double u, double v, double w) const {
  VxVector c{0.0, 0.0, 0.0};
  if (!Ok() || !shader_->HasData()) return c;
  const VxChannelData cd = MakeSample(u, v, w, 0.0, 0.0, time_);
  shader_->Callbacks().Output(shader_->Data(), shader_, &cd, &c);
  return c;
}

}  // namespace vxhost
