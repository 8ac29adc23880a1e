// The texture renderer: InitRender once, Output per pixel on a thread pool,
// FreeRender once.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "vxhost/host.h"

namespace vxhost {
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
  ShaderNode* shader = RenderableShader(node, &result.error);
  if (shader == nullptr) return result;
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
  try {
    // Every row that starts is written whole, and rows that never start are
    // cleared after the render; so a reused buffer is not cleared first, a
    // serial pass over the whole image that would hold every thread back.
    rgb->resize(rowValues * static_cast<size_t>(height));
  } catch (...) {
    result.error = "no storage for the image";
    return result;
  }

  int32_t threads = options.threads;
  if (threads <= 0) threads = static_cast<int32_t>(std::thread::hardware_concurrency());
  threads = std::max(1, std::min({threads, kMaxThreads, height}));

  const VxShaderCallbacks cb = shader->Callbacks();
  VxNodeData* data = shader->Data();
  const VxInitRenderStruct irs = MakeInitRender(*this, shader, threads, options.time);
  result.initResult =
      cb.InitRender != nullptr ? cb.InitRender(data, shader, &irs) : VX_INITRENDER_OK;
  if (result.initResult != VX_INITRENDER_OK) {
    if (cb.FreeRender != nullptr) cb.FreeRender(data, shader);
    result.status = RenderStatus::kInitFailed;
    return result;
  }

  // Rows are handed out one at a time from a shared counter: one atomic step
  // per row, none per sample. Each pixel depends only on its own (x, y), so
  // the image is the same for any number of threads. The counters have cache
  // lines of their own.
  struct alignas(64) Counter {
    std::atomic<int32_t> value{0};
  };
  Counter nextRow;
  Counter rowsDone;
  std::mutex progressMutex;
  double* out = rgb->data();
  auto worker = [&]() {
    // Everything a sample needs, in this thread's own locals: the calling
    // thread renders too, and the sample records it writes on its stack lie
    // just below this frame, so per-sample reads of this frame by the other
    // threads would keep losing those cache lines to it.
    const auto output = cb.Output;
    VxNodeData* const nodeData = data;
    VxNode* const shaderNode = shader;
    const int32_t w = width;
    const int32_t h = height;
    const double time = options.time;
    const double du = 1.0 / static_cast<double>(w);
    const double dv = 1.0 / static_cast<double>(h);
    double* const image = out;
    for (;;) {
      if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) return;
      const int32_t y = nextRow.value.fetch_add(1, std::memory_order_relaxed);
      if (y >= h) return;
      const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(h);
      double* row = image + static_cast<size_t>(y) * rowValues;
      for (int32_t x = 0; x < w; ++x) {
        const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(w);
        const VxChannelData cd = MakeSample(u, v, 0.0, du, dv, time);
        VxVector c{0.0, 0.0, 0.0};
        output(nodeData, shaderNode, &cd, &c);
        row[3 * x + 0] = c.x;
        row[3 * x + 1] = c.y;
        row[3 * x + 2] = c.z;
      }
      const int32_t done = rowsDone.value.fetch_add(1, std::memory_order_relaxed) + 1;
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
      pool.emplace_back(worker);
    } catch (...) {
      break;  // fewer threads; the calling thread still works
    }
  }
  worker();
  for (std::thread& t : pool) t.join();

  // Rows are handed out in order and a row once taken is finished, so the
  // rows never taken (after a cancel) are exactly those from nextRow on.
  const int32_t firstUntaken = std::min(nextRow.value.load(), height);
  std::fill(out + static_cast<size_t>(firstUntaken) * rowValues,
            out + static_cast<size_t>(height) * rowValues, 0.0);

  if (cb.FreeRender != nullptr) cb.FreeRender(data, shader);
  result.rowsDone = rowsDone.value.load();
  result.status = result.rowsDone == height ? RenderStatus::kOk : RenderStatus::kCancelled;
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
