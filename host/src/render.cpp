// The texture renderer: InitRender once, Output per pixel on a thread pool,
// FreeRender once.
#include <algorithm>
#include <atomic>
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
  VxChannelData cd{};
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

  // One strip buffer per thread and shader, allocated before anything is
  // called: a thread that gets none is not started.
  const size_t planeValues = static_cast<size_t>(width) * 3 * static_cast<size_t>(stripRows);
  std::vector<std::vector<std::vector<double>>> buffers;
  try {
    buffers.reserve(static_cast<size_t>(threads));
    for (int32_t t = 0; t < threads; ++t) {
      std::vector<std::vector<double>> mine(shaders.size());
      for (std::vector<double>& plane : mine) plane.resize(planeValues);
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

  auto worker = [&](int32_t index) {
    // Everything a sample needs, in this thread's own locals: the calling
    // thread renders too, and the sample records it writes on its stack lie
    // just below this frame, so per-sample reads of this frame by the other
    // threads would keep losing those cache lines to it.
    const std::vector<Target> mine = targets;
    const int32_t w = width;
    const int32_t h = height;
    const int32_t sr = stripRows;
    const int32_t sx = options.samplesX;
    const int32_t sy = options.samplesY;
    const double count = static_cast<double>(sx) * static_cast<double>(sy);
    const double time = options.time;
    const double du = 1.0 / static_cast<double>(w);
    const double dv = 1.0 / static_cast<double>(h);
    const std::function<VxVector(double, double)> map = options.samplePoint;
    std::vector<std::vector<double>>& planes = buffers[static_cast<size_t>(index)];
    std::vector<const double*> planePointers;
    for (const std::vector<double>& p : planes) planePointers.push_back(p.data());
    auto shade = [&](const Target& t, double px, double py) {
      VxVector p{px / static_cast<double>(w), py / static_cast<double>(h), 0.0};
      if (map) p = map(px, py);
      const VxChannelData cd = MakeSample(p.x, p.y, p.z, du, dv, time);
      VxVector c{0.0, 0.0, 0.0};
      t.output(t.data, t.node, &cd, &c);
      return c;
    };
    for (;;) {
      if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) return;
      if (sinkFailed.load(std::memory_order_relaxed)) return;
      const int32_t s = nextStrip.value.fetch_add(1, std::memory_order_relaxed);
      if (s >= strips) return;
      const int32_t y0 = s * sr;
      const int32_t rows = std::min(sr, h - y0);
      for (size_t k = 0; k < mine.size(); ++k) {
        const Target& t = mine[k];
        double* out = planes[k].data();
        for (int32_t r = 0; r < rows; ++r) {
          const int32_t y = y0 + r;
          double* row = out + static_cast<size_t>(r) * static_cast<size_t>(w) * 3;
          for (int32_t x = 0; x < w; ++x) {
            VxVector c{0.0, 0.0, 0.0};
            if (sx == 1 && sy == 1) {
              c = shade(t, static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
            } else {
              for (int32_t b = 0; b < sy; ++b) {
                const double py = static_cast<double>(y) +
                                  (static_cast<double>(b) + 0.5) / static_cast<double>(sy);
                for (int32_t a = 0; a < sx; ++a) {
                  const double px = static_cast<double>(x) +
                                    (static_cast<double>(a) + 0.5) / static_cast<double>(sx);
                  const VxVector one = shade(t, px, py);
                  c.x += one.x;
                  c.y += one.y;
                  c.z += one.z;
                }
              }
              c.x /= count;
              c.y /= count;
              c.z /= count;
            }
            row[3 * x + 0] = c.x;
            row[3 * x + 1] = c.y;
            row[3 * x + 2] = c.z;
          }
        }
      }
      RenderStrip strip;
      strip.index = s;
      strip.firstRow = y0;
      strip.rows = rows;
      strip.width = w;
      strip.worker = index;
      strip.planes = planePointers.data();
      strip.planeCount = static_cast<int32_t>(planePointers.size());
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
