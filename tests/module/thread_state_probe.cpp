// The floating-point state of the host's own threads across loading the
// module and rendering with it:
//
//   velorix_thread_state_probe MODULE_FILE
//
// A thread started before the module loads sets the x87 control word 0x27F
// (53-bit precision, the Windows x64 default). The module is then loaded,
// bound and started; that thread shades samples with a gamma other than 1
// and non-finite parameters through the module, and reports its control
// word and MXCSR before the load, after it and after shading. The main
// thread and a thread started after the load report theirs too. The samples
// are printed in hexadecimal, so that .ci/compare-platforms.sh can compare
// them with the Linux build's. Exit status 1 when the module changed the
// floating-point state of any of these threads, 2 when it could not load.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/documented_ids.h"
#include "velorix_private.h"
#include "vxhost/vxhost.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define VELORIX_X86 1
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// A thread as the host makes one. On Windows that is CreateThread itself:
// std::thread goes through winpthreads, whose start routine resets the x87
// unit (fninit) in every thread it starts, which a host built with the
// platform's compiler does not do.
class HostThread {
 public:
  template <typename F>
  explicit HostThread(F f) : body_(std::move(f)) {
#if defined(_WIN32)
    handle_ = CreateThread(nullptr, 0, &HostThread::Run, this, 0, nullptr);
    if (handle_ == nullptr) body_();  // no thread: run it here rather than not at all
#else
    thread_ = std::thread(body_);
#endif
  }
  void Join() {
#if defined(_WIN32)
    if (handle_ != nullptr) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
#else
    if (thread_.joinable()) thread_.join();
#endif
  }
  ~HostThread() {
    Join();
  }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

 private:
#if defined(_WIN32)
  static DWORD WINAPI Run(LPVOID self) {
    static_cast<HostThread*>(self)->body_();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  std::thread thread_;
#endif
  std::function<void()> body_;
};

struct FpState {
  uint16_t cw = 0;
  uint32_t mxcsr = 0;
  // MXCSR's control bits only (masks, rounding, flush and denormals-are-zero);
  // its low six bits are the sticky exception flags that any arithmetic sets.
  bool operator==(const FpState& o) const {
    return cw == o.cw && (mxcsr & ~0x3Fu) == (o.mxcsr & ~0x3Fu);
  }
  bool operator!=(const FpState& o) const { return !(*this == o); }
};

FpState Current() {
  FpState s;
#if defined(VELORIX_X86)
  __asm__ volatile("fnstcw %0" : "=m"(s.cw));
  s.mxcsr = _mm_getcsr();
#endif
  return s;
}

void SetControlWord(uint16_t cw) {
#if defined(VELORIX_X86)
  __asm__ volatile("fldcw %0" : : "m"(cw));
#else
  (void)cw;
#endif
}

void Print(const char* what, const FpState& s) {
  std::printf("%s: x87 control word 0x%03x, mxcsr 0x%04x\n", what, s.cw, s.mxcsr);
}

// A step of the main thread that the early thread waits for.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Scene {
  const char* name;
  double gamma;
  double brightness;
};

// gamma != 1 (the power step), and a non-finite brightness (NaN channels).
constexpr Scene kScenes[] = {
    {"gamma 2.2", 2.2, 0.0},
    {"gamma 0.45", 0.45, 0.05},
    {"gamma 1.8, brightness nan", 1.8, std::numeric_limits<double>::quiet_NaN()},
    {"gamma 0.7, brightness -inf", 0.7, -std::numeric_limits<double>::infinity()},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velorix_thread_state_probe MODULE_FILE\n");
    return 2;
  }
  Gate loaded;
  Gate shaded;
  vxhost::Host host;
  std::vector<vxhost::RenderSession*> sessions;
  FpState earlyBefore, earlyAfterLoad, earlyAfterShading;
  std::vector<std::string> samples;

  FpState earlyStart;
  HostThread early([&] {
    earlyStart = Current();
    SetControlWord(0x27F);
    earlyBefore = Current();
    loaded.Wait();
    earlyAfterLoad = Current();
    char line[160];
    for (size_t s = 0; s < sessions.size(); ++s) {
      for (int i = 0; i < 64; ++i) {
        const double u = 0.5 + 0.49 * (i % 8) / 8.0;
        const double v = 0.5 + 0.49 * (i / 8) / 8.0;
        const VxVector c = sessions[s]->ShadeOne(u, v, 0.0);
        std::snprintf(line, sizeof line, "%s %d: %a %a %a", kScenes[s].name, i, c.x, c.y, c.z);
        samples.emplace_back(line);
      }
    }
    earlyAfterShading = Current();
    shaded.Open();
  });

  const FpState mainBefore = Current();
  std::string error;
  std::unique_ptr<vxhost::Module> module = vxhost::Module::Open(host, argv[1], &error);
  if (module == nullptr) {
    std::fprintf(stderr, "velorix_thread_state_probe: %s\n", error.c_str());
    loaded.Open();
    early.Join();
    return 2;
  }
  const FpState mainAfterLoad = Current();
  FpState lateStart;
  HostThread late([&] { lateStart = Current(); });
  late.Join();

  vxhost::Document& doc = host.NewDocument();
  std::vector<std::unique_ptr<vxhost::RenderSession>> owned;
  for (const Scene& scene : kScenes) {
    VxNode* node = doc.NewShaderNode(VELORIX_SHADER_ID, true);
    if (node == nullptr) {
      std::fprintf(stderr, "velorix_thread_state_probe: no shader node\n");
      return 2;
    }
    node->Container().SetFloat(vxdoc::RINGS_GAMMA, scene.gamma);
    node->Container().SetFloat(vxdoc::RINGS_BRIGHTNESS, scene.brightness);
    owned.push_back(std::make_unique<vxhost::RenderSession>(host, node));
    sessions.push_back(owned.back().get());
  }
  loaded.Open();
  shaded.Wait();
  early.Join();
  const FpState mainAfterShading = Current();

  Print("thread started before the load, at its start", earlyStart);
  Print("early thread before the load", earlyBefore);
  Print("early thread after the load", earlyAfterLoad);
  Print("early thread after shading", earlyAfterShading);
  Print("main thread before the load", mainBefore);
  Print("main thread after the load", mainAfterLoad);
  Print("main thread after shading", mainAfterShading);
  Print("thread started after the load, at its start", lateStart);
  for (const std::string& s : samples) std::printf("sample %s\n", s.c_str());

  int status = 0;
  auto expectSame = [&status](const char* what, const FpState& before, const FpState& after) {
    if (before != after) {
      std::fprintf(stderr, "velorix_thread_state_probe: the %s changed\n", what);
      status = 1;
    }
  };
  expectSame("early thread's state at the load", earlyBefore, earlyAfterLoad);
  expectSame("early thread's state while shading", earlyBefore, earlyAfterShading);
  expectSame("main thread's state at the load", mainBefore, mainAfterLoad);
  expectSame("main thread's state while shading", mainBefore, mainAfterShading);
  // A thread started after the load starts as one started before it: the
  // module's thread-attach callbacks leave a new thread's state alone.
  expectSame("state a new thread starts with", earlyStart, lateStart);
  return status;
}
