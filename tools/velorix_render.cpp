// velorix-render: renders, probes and lists the Velorix shader through the
// host stand-in. See the README's "Command line" section.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/command_line.h"
#include "cli/image.h"
#include "render_session.h"
#include "velorix_private.h"
#ifdef VELORIX_HAVE_SERVE
#include "serve/serve.h"
#endif

#ifdef _WIN32
#include <io.h>
#define VX_ISATTY _isatty
#define VX_FILENO _fileno
#define VX_UNLINK _unlink
#define VX_EXIT _exit
#else
#include <unistd.h>
#define VX_ISATTY isatty
#define VX_FILENO fileno
#define VX_UNLINK unlink
#define VX_EXIT _exit
#endif

namespace {

using vxcli::kExitBadInput;
using vxcli::kExitFailure;
using vxcli::kExitInterrupted;
using vxcli::kExitOk;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
std::atomic<bool> g_cancel{false};
std::atomic<int> g_signal{0};

// First signal: ask the renderer to stop between rows; the main path then
// removes the temporary file. A second one: remove it here and leave.
extern "C" void OnSignal(int sig) {
  if (g_cancel.exchange(true)) {
    const char* pending = vxcli::PendingTempPath();
    if (pending[0] != '\0') VX_UNLINK(pending);
    VX_EXIT(128 + sig);
  }
  g_signal.store(sig);
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "velorix-render: %s\n", message.c_str());
  return status;
}

// Progress on stderr, at most a few times a second, only for renders long
// enough to be worth it.
class Progress {
 public:
  Progress(bool enabled, int32_t rows) : enabled_(enabled), rows_(rows) {}
  void Update(int32_t done) {
    if (!enabled_ || rows_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(300)) return;
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / rows_);
    if (percent == lastPercent_ && now - last_ < std::chrono::milliseconds(250)) return;
    std::fprintf(stderr, "\rvelorix-render: rendering %3d%% (%d/%d rows)", percent, done, rows_);
    std::fflush(stderr);
    shown_ = true;
    lastPercent_ = percent;
    last_ = now;
  }
  void Finish() {
    if (shown_) std::fprintf(stderr, "\n");
  }

 private:
  bool enabled_;
  int32_t rows_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
  int lastPercent_ = -1;
  bool shown_ = false;
};

int InterruptedStatus() {
  const int sig = g_signal.load();
  return sig > 0 ? 128 + sig : kExitInterrupted;
}

// The host's renderer takes sides up to vxhost::kMaxRenderSide and a limited
// pixel count; the tool takes sides up to 65536. A larger image is shaded
// here, sample by sample on one prepared render, with the renderer's pixel
// centres, row order, cancel and progress rules.
vxhost::RenderResult RenderBySamples(vxhost::Host& host, VxNode* shader,
                                     const vxhost::RenderOptions& options,
                                     std::vector<double>* rgb) {
  const int32_t threads =
      options.threads > 0
          ? options.threads
          : std::max<int32_t>(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
  vxhost::RenderResult result;
  vxhost::RenderSession session(host, shader, threads, options.time);
  result.initResult = session.InitResult();
  if (!session.Ok()) {
    result.status = vxhost::RenderStatus::kInitFailed;
    return result;
  }
  const size_t width = static_cast<size_t>(options.width);
  rgb->assign(width * static_cast<size_t>(options.height) * 3, 0.0);
  std::atomic<int32_t> nextRow{0};
  int32_t rowsDone = 0;
  std::mutex progressMutex;
  auto work = [&]() {
    while (!(options.cancel && options.cancel->load())) {
      const int32_t y = nextRow.fetch_add(1);
      if (y >= options.height) return;
      const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(options.height);
      double* row = rgb->data() + static_cast<size_t>(y) * width * 3;
      for (size_t x = 0; x < width; ++x) {
        const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(options.width);
        const VxVector c = session.ShadeOne(u, v, 0.0);
        row[x * 3] = c.x;
        row[x * 3 + 1] = c.y;
        row[x * 3 + 2] = c.z;
      }
      std::lock_guard<std::mutex> lock(progressMutex);
      ++rowsDone;
      if (options.progress) options.progress(rowsDone);
    }
  };
  std::vector<std::thread> pool;
  for (int32_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  result.rowsDone = rowsDone;
  result.status =
      rowsDone == options.height ? vxhost::RenderStatus::kOk : vxhost::RenderStatus::kCancelled;
  return result;
}

// One render of a shader node: the host's renderer, or sample by sample
// beyond its size limits.
vxhost::RenderResult RenderNode(vxhost::Host& host, VxNode* shader,
                                const vxhost::RenderOptions& options, std::vector<double>* rgb) {
  vxhost::RenderResult result = host.Render(shader, options, rgb);
  if (result.status == vxhost::RenderStatus::kBadArgument) {
    result = RenderBySamples(host, shader, options, rgb);
  }
  return result;
}

// Physical memory in bytes, or 0 when unknown.
uint64_t PhysicalMemory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
#endif
  return 0;
}

// alphaShader: the copy in the material's alpha channel whose luminance
// becomes A (--alpha), or null for an RGB file.
int RunRender(const vxcli::CommandLine& cl, vxtool::ToolSession& session, VxNode* alphaShader) {
  // Three doubles per pixel while rendering (six with the alpha copy's
  // colour, one more for A), up to four floats more while writing: refuse
  // up front what cannot fit rather than start swapping.
  const uint64_t pixels = static_cast<uint64_t>(cl.width) * static_cast<uint64_t>(cl.height);
  const uint64_t needed = pixels * (alphaShader ? 56 : 36);
  const uint64_t memory = PhysicalMemory();
  if (memory > 0 && needed > memory) {
    return Fail(kExitFailure, "--size " + std::to_string(cl.width) + "x" +
                                  std::to_string(cl.height) + ": the image needs " +
                                  std::to_string(needed >> 20) + " MiB, more than this machine's " +
                                  std::to_string(memory >> 20) + " MiB");
  }
  // The handlers go in before the temporary file exists: a signal between
  // its creation and their installation would end the tool by default and
  // leave the file behind.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  vxcli::AtomicFile file;
  std::string error;
  if (!file.Open(cl.output, &error)) return Fail(kExitBadInput, "-o " + cl.output + ": " + error);

  const int32_t passes = alphaShader ? 2 : 1;
  Progress progress(!cl.quiet && VX_ISATTY(VX_FILENO(stderr)), cl.height * passes);
  vxhost::RenderOptions options;
  options.width = cl.width;
  options.height = cl.height;
  options.threads = cl.threads;
  options.cancel = &g_cancel;

  const size_t expected = static_cast<size_t>(cl.width) * static_cast<size_t>(cl.height) * 3;
  // One pass: renders shader into rgb; 0 when it finished, else the exit
  // status (the temporary file already discarded on interruption).
  auto pass = [&](VxNode* shader, int32_t index, const char* what, std::vector<double>* rgb) {
    const int32_t rowsBefore = index * cl.height;
    options.progress = [&progress, rowsBefore](int32_t rows) {
      progress.Update(rowsBefore + rows);
    };
    // The host's renderer refuses sizes beyond its own limits (side and
    // pixel count); those are shaded here instead.
    const vxhost::RenderResult result = RenderNode(session.GetHost(), shader, options, rgb);
    if (result.status == vxhost::RenderStatus::kCancelled || g_cancel.load()) {
      progress.Finish();
      file.Discard();
      return InterruptedStatus();
    }
    if (result.status != vxhost::RenderStatus::kOk) {
      progress.Finish();
      const std::string why =
          result.status == vxhost::RenderStatus::kInitFailed
              ? "render preparation answered " + std::to_string(result.initResult)
              : result.error;
      return Fail(kExitFailure, std::string("render failed") + what + ": " + why);
    }
    if (rgb->size() != expected) {
      progress.Finish();
      return Fail(kExitFailure, std::string("render failed") + what + ": short image");
    }
    return kExitOk;
  };

  vxcli::Image image;
  image.width = cl.width;
  image.height = cl.height;
  if (const int status = pass(session.Shader(), 0, "", &image.rgb); status != kExitOk) {
    return status;
  }
  if (alphaShader) {
    std::vector<double> copyRgb;
    const int status = pass(alphaShader, 1, " (the alpha channel's copy)", &copyRgb);
    if (status != kExitOk) return status;
    image.alpha = vxcli::LuminanceAlphaPlane(copyRgb);
  }
  progress.Finish();

  if (!vxcli::WriteImage(image, cl.format, cl.depth, file.TempPath(), &error)) {
    return Fail(kExitFailure, "-o " + cl.output + ": " + error);
  }
  if (g_cancel.load()) {
    file.Discard();
    return InterruptedStatus();
  }
  if (!file.Commit(&error)) return Fail(kExitFailure, "-o " + cl.output + ": " + error);
  return kExitOk;
}

int RunProbe(const vxcli::CommandLine& cl, vxtool::ToolSession& session) {
  vxhost::RenderSession render(session.GetHost(), session.Shader(), 1);
  if (!render.Ok()) {
    return Fail(kExitFailure, "render preparation answered " + std::to_string(render.InitResult()));
  }
  const VxVector c = render.ShadeOne(cl.u, cl.v, cl.w);
  std::printf("%s %s %s\n", vxcli::FormatDouble(c.x).c_str(), vxcli::FormatDouble(c.y).c_str(),
              vxcli::FormatDouble(c.z).c_str());
  return kExitOk;
}

int RunBands(vxtool::ToolSession& session) {
  vxhost::RenderSession render(session.GetHost(), session.Shader(), 1);
  if (!render.Ok()) {
    return Fail(kExitFailure, "render preparation answered " + std::to_string(render.InitResult()));
  }
  VxBandsQuery query{};
  query.size = sizeof query;
  query.startCount = -1;
  query.widthCount = -1;
  session.GetHost().SendMessage(session.Shader(), VELORIX_MSG_GET_BANDS, &query);
  if (query.startCount < 0 || query.widthCount < 0 || (query.startCount > 0 && !query.starts) ||
      (query.widthCount > 0 && !query.widths)) {
    return Fail(kExitFailure, "the module does not report its bands (message " +
                                  std::to_string(VELORIX_MSG_GET_BANDS) + " unanswered)");
  }
  // The lists have one length after every generation that had its storage;
  // after a failed growth they may not, and only their common prefix pairs
  // a start with a width.
  const int32_t count = std::min(query.startCount, query.widthCount);
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    out += std::to_string(i) + " " + vxcli::FormatDouble(query.starts[i]) + " " +
           vxcli::FormatDouble(query.widths[i]) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

int RunParams(vxtool::ToolSession& session) {
  std::string out;
  for (const vxcli::ParamInfo& p : session.Params()) {
    out += std::to_string(p.id) + " " + p.name + " " + std::string(vxcli::TypeName(p.type)) + " " +
           session.ValueText(p) + " " + session.StateText(p) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

int Run(int argc, char** argv) {
  vxcli::CommandLine cl;
  std::string outText, errText;
  const int parsed = vxcli::ParseCommandLine(argc, argv, &cl, &outText, &errText);
  if (parsed >= 0) {
    std::fputs(outText.c_str(), stdout);
    if (!errText.empty()) std::fprintf(stderr, "%s\n", errText.c_str());
    return parsed;
  }

  if (cl.command == vxcli::Command::kServe) {
#ifdef VELORIX_HAVE_SERVE
    return vxserve::Serve(vxserve::OptionsFrom(cl, vxtool::DefaultPluginDir()));
#else
    return Fail(kExitBadInput, "serve: this build has no HTTP server (built without cpp-httplib)");
#endif
  }

  vxtool::ToolSession session;
  const bool pluginGiven = !cl.pluginDir.empty();
  const std::string pluginDir = pluginGiven ? cl.pluginDir : vxtool::DefaultPluginDir();
  std::string error;
  if (!session.Open(pluginDir, pluginGiven, cl.engine, cl.placement, &error)) {
    return Fail(kExitBadInput, error);
  }
  std::vector<vxcli::ResolvedEdit> edits;
  if (!vxcli::ResolveEdits(session.Params(), cl.edits, &edits, &error)) {
    return Fail(kExitBadInput, error);
  }
  session.Apply(edits);

  // --alpha: the options above reach the shader before the button, so the
  // copy carries them; --alpha-set then changes the copy alone.
  VxNode* alphaShader = nullptr;
  if (cl.command == vxcli::Command::kRender && cl.alpha) {
    std::vector<vxcli::ResolvedEdit> alphaEdits;
    if (!vxcli::ResolveEdits(session.Params(), cl.alphaEdits, &alphaEdits, &error)) {
      return Fail(kExitBadInput, error);
    }
    alphaShader = session.SetUpAlpha(&error);
    if (!alphaShader) return Fail(kExitFailure, error + "; nothing written");
    session.ApplyTo(alphaShader, alphaEdits);
  }

  switch (cl.command) {
    case vxcli::Command::kRender:
      return RunRender(cl, session, alphaShader);
    case vxcli::Command::kProbe:
      return RunProbe(cl, session);
    case vxcli::Command::kBands:
      return RunBands(session);
    case vxcli::Command::kParams:
      return RunParams(session);
    case vxcli::Command::kServe:
      break;
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    if (std::fflush(stdout) != 0) return Fail(kExitFailure, "cannot write to standard output");
    return status;
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailure, "out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitFailure, std::string("internal error: ") + e.what());
  }
}
