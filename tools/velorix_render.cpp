// velorix-render: renders, probes and lists the Velorix shader through the
// host stand-in. See the README's "Command line" section.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "abandon.h"
#include "cli/atomic_file.h"
#include "cli/command_line.h"
#include "cli/regular_file.h"
#include "cli/stdout_writer.h"
#include "edit_notes.h"
#include "image/image.h"
#include "output/byte_sink.h"
#include "render_pipeline.h"
#include "render_session.h"
#include "settings_json.h"
#include "velorix_private.h"
#ifdef VELORIX_HAVE_SERVE
#include "serve/serve.h"
#include "serve/worker.h"
#endif

#ifdef _WIN32
#include <io.h>
#define VX_ISATTY _isatty
#define VX_FILENO _fileno
#else
#include <unistd.h>
#define VX_ISATTY isatty
#define VX_FILENO fileno
#endif

namespace {

using vxcli::kExitBadInput;
using vxcli::kExitFailure;
using vxcli::kExitInterrupted;
using vxcli::kExitOk;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
std::atomic<bool> g_cancel{false};
std::atomic<int> g_signal{0};
std::atomic<bool> g_working{false};
// True while the module prepares a render, which nothing can interrupt: a
// signal then ends the tool without waiting for the work to stop.
std::atomic<bool> g_preparing{false};

// Before the work starts (reading the command line and its files) nothing
// is pending and the main thread may be blocked anywhere: a stop signal
// ends the tool at once. A closed pipe's SIGPIPE is left to fail the write.
// Then, first signal: ask the renderer to stop between rows; the main path
// then removes the temporary file. A second one: remove it here and leave.
extern "C" void OnSignal(int sig) {
#ifdef SIGPIPE
  const bool atOnce = !g_working.load() && sig != SIGPIPE;
#else
  const bool atOnce = !g_working.load();
#endif
  if (atOnce || g_cancel.exchange(true)) vxtool::AbandonNow(sig);
  g_signal.store(sig);
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "velorix-render: %s\n", message.c_str());
  return status;
}

// A write to standard output failed (a full disk, a closed pipe): the
// output is incomplete, and the status says so.
int StdoutFailed() {
  return Fail(kExitFailure, "cannot write to standard output: " + vxcli::Stdout().Error());
}

// Progress on stderr, at most a few times a second, only for renders long
// enough to be worth it: the phase, the rows written (and shaded, while
// they run ahead), the time so far and an estimate of the time left. It
// shows 100% only when the file is finished.
class Progress {
 public:
  Progress(bool enabled) : enabled_(enabled) {}
  void Update(const vxtool::RenderProgress& p) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool phaseChanged = p.phase != lastPhase_;
    lastPhase_ = p.phase;
    if (now - start_ < std::chrono::milliseconds(300)) return;
    if (!phaseChanged && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    char line[200];
    switch (p.phase) {
      case vxtool::RenderPhase::kPreparing:
        std::snprintf(line, sizeof line, "preparing the render, %.1f s", elapsed);
        break;
      case vxtool::RenderPhase::kRendering: {
        const int32_t rows = p.rows > 0 ? p.rows : 1;
        int percent = static_cast<int>(static_cast<int64_t>(p.rowsWritten) * 100 / rows);
        if (percent > 99) percent = 99;  // the file's tail is still to come
        if (renderStart_ < 0) renderStart_ = elapsed;
        const double spent = elapsed - renderStart_;
        const double done = static_cast<double>(p.rowsWritten + p.rowsShaded) / 2.0;
        char left[40] = "";
        if (done > 0 && spent > 0.2) {
          std::snprintf(left, sizeof left, ", about %.1f s left",
                        spent * (static_cast<double>(rows) - done) / done);
        }
        std::snprintf(line, sizeof line,
                      "shading and writing %2d%% (%d/%d rows written, %d shaded), %.1f s%s",
                      percent, p.rowsWritten, p.rows, p.rowsShaded, elapsed, left);
        break;
      }
      case vxtool::RenderPhase::kFinishing:
        std::snprintf(line, sizeof line, "finishing the file, %.1f s", elapsed);
        break;
      case vxtool::RenderPhase::kDone:
        std::snprintf(line, sizeof line, "done 100%% (%d rows), %.1f s", p.rows, elapsed);
        break;
    }
    std::fprintf(stderr, "\rvelorix-render: %-90s", line);
    std::fflush(stderr);
    shown_ = true;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) std::fprintf(stderr, "\n");
    shown_ = false;
  }

 private:
  bool enabled_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
  vxtool::RenderPhase lastPhase_ = vxtool::RenderPhase::kPreparing;
  double renderStart_ = -1.0;
  bool shown_ = false;
};

int InterruptedStatus() {
  const int sig = g_signal.load();
  return sig > 0 ? 128 + sig : kExitInterrupted;
}

// Available memory in bytes (MemAvailable), or 0 when unknown.
uint64_t AvailableMemory() {
  // Opened as every file the tool reads is, so that even a /proc in a
  // container that is not the kernel's cannot hold the start.
  vxcli::OpenFailure failure;
  std::FILE* f = vxcli::OpenRegularFile("/proc/meminfo", &failure);
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(f);
  return kib * 1024;
}

vxtool::RenderJob JobOf(const vxcli::CommandLine& cl) {
  vxtool::RenderJob job;
  job.width = cl.width;
  job.height = cl.height;
  job.threads = cl.threads;
  job.format = cl.format;
  job.depth = cl.depth;
  job.pngCompression = cl.pngCompression;
  job.exrCompression = cl.exrCompression;
  if (cl.format == vximage::ImageFormat::kExr) vxout::ExrPixelsOfDepth(cl.depth, &job.exrPixels);
  job.look = cl.look;
  return job;
}

// alphaShader: the copy in the material's alpha channel whose luminance
// becomes A (--alpha), or null for an RGB file.
int RunRender(const vxcli::CommandLine& cl, vxtool::ToolSession& session, VxNode* alphaShader) {
  vxtool::RenderJob job = JobOf(cl);
  // The settings that made the file, for --preset to read back (PNG and
  // OpenEXR keep them; PFM has no place for text). The alpha copy's edits
  // made only a file with alpha.
  if (cl.format != vximage::ImageFormat::kPfm) {
    job.metadata = vxtool::SettingsJson(
        session, alphaShader, alphaShader ? cl.alphaEdits : std::vector<vxcli::Edit>{}, cl.look, 2,
        cl.format == vximage::ImageFormat::kExr ? cl.depth : 0);
  }
  // What streaming still needs, against what the machine has free now:
  // refuse up front what cannot fit rather than start swapping. Without
  // --threads, fewer threads (each holds its strips) may make it fit.
  const uint64_t available = AvailableMemory();
  if (available > 0) {
    // The kept rows are an optional speed-up: every row the image can use,
    // up to half of what is free beyond the render's other needs.
    vxtool::RenderJob bare = job;
    bare.reuseBytes = 0;
    const uint64_t base = vxtool::EstimateRenderMemory(bare, alphaShader != nullptr);
    job.reuseBytes = std::min(vxtool::KeepableBytes(job, alphaShader != nullptr),
                              available > base ? (available - base) / 2 : 0);
  }
  // The estimate leaves out the process itself, the module's band lists and
  // whatever else starts meanwhile: a render is taken only with an eighth of
  // its need to spare, so that one near the limit is refused, not killed.
  const auto fits = [available](uint64_t bytes) { return bytes + bytes / 8 <= available; };
  uint64_t needed = vxtool::EstimateRenderMemory(job, alphaShader != nullptr);
  if (available > 0 && !fits(needed) && cl.threads == 0) {
    int32_t threads = vxhost::UsableCores();
    while (threads > 1 && !fits(needed)) {
      threads /= 2;
      job.threads = threads;
      needed = vxtool::EstimateRenderMemory(job, alphaShader != nullptr);
    }
  }
  if (available > 0 && !fits(needed)) {
    return Fail(kExitFailure, "--size " + std::to_string(cl.width) + "x" +
                                  std::to_string(cl.height) + ": the render needs about " +
                                  std::to_string(needed >> 20) + " MiB, more than the " +
                                  std::to_string(available >> 20) +
                                  " MiB available now; nothing written");
  }
  vxcli::AtomicFile file;
  std::string error;
  if (!file.Open(cl.output, &error)) return Fail(kExitBadInput, "-o " + cl.output + ": " + error);

  Progress progress(!cl.quiet && VX_ISATTY(VX_FILENO(stderr)));
  vxout::FdSink sink(file.Fd());
  const int status = vxtool::RenderToSink(
      session, alphaShader, job, sink,
      [&progress](const vxtool::RenderProgress& p) {
        g_preparing.store(p.phase == vxtool::RenderPhase::kPreparing);
        progress.Update(p);
      },
      &g_cancel, &error);
  g_preparing.store(false);
  progress.Finish();
  if (status == kExitInterrupted || g_cancel.load()) {
    file.Discard();
    return InterruptedStatus();
  }
  if (status != kExitOk) {
    file.Discard();
    return Fail(status, "-o " + cl.output + ": " + error);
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
  const std::string line = vxcli::FormatDouble(c.x) + " " + vxcli::FormatDouble(c.y) + " " +
                           vxcli::FormatDouble(c.z) + "\n";
  return vxcli::Stdout().Write(line) && vxcli::Stdout().Flush() ? kExitOk : StdoutFailed();
}

int RunBands(vxtool::ToolSession& session) {
  g_preparing.store(true);
  vxhost::RenderSession render(session.GetHost(), session.Shader(), 1);
  g_preparing.store(false);
  if (!render.Ok()) {
    return Fail(kExitFailure, "render preparation answered " + std::to_string(render.InitResult()));
  }
  VxBandsQuery query = VxBandsQueryInit();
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
  // Streamed: a huge list never exists twice, once more as text.
  vxcli::OutputWriter& out = vxcli::Stdout();
  std::string line;
  for (int32_t i = 0; i < count; ++i) {
    if (g_cancel.load(std::memory_order_relaxed)) return InterruptedStatus();
    line = std::to_string(i);
    line += ' ';
    line += vxcli::FormatDouble(query.starts[i]);
    line += ' ';
    line += vxcli::FormatDouble(query.widths[i]);
    line += '\n';
    if (!out.Write(line)) return StdoutFailed();
  }
  return out.Flush() ? kExitOk : StdoutFailed();
}

int RunParams(vxtool::ToolSession& session) {
  std::string out;
  for (const vxcli::ParamInfo& p : session.Params()) {
    out += std::to_string(p.id) + " " + p.name + " " + std::string(vxcli::TypeName(p.type)) + " " +
           session.ValueText(p) + " " + session.StateText(p) + "\n";
  }
  return vxcli::Stdout().Write(out) && vxcli::Stdout().Flush() ? kExitOk : StdoutFailed();
}

// The full settings as a preset file that --preset reads back.
int PrintPreset(vxtool::ToolSession& session, const vxcli::CommandLine& cl) {
  const std::string text = vxtool::SettingsJson(session, nullptr, cl.alphaEdits, cl.look) + "\n";
  return vxcli::Stdout().Write(text) && vxcli::Stdout().Flush() ? kExitOk : StdoutFailed();
}

int RunCommand(const vxcli::CommandLine& cl);

// A mode value the editor does not offer is set as given (the module
// defines what it does); a value the user typed gets one line saying so.
void NoteOutsideChoices(const vxtool::ToolSession& session, const std::vector<vxcli::Edit>& edits,
                        const std::vector<vxcli::ResolvedEdit>& resolved) {
  for (size_t i = 0; i < edits.size() && i < resolved.size(); ++i) {
    if (!edits[i].noteIfIdle) continue;  // presets hold what a saved file held
    if (!resolved[i].param) continue;
    const std::string note =
        vxcli::OutsideChoicesNote(edits[i], resolved[i], session.Choices(resolved[i].param->id));
    if (!note.empty()) std::fprintf(stderr, "velorix-render: %s\n", note.c_str());
  }
}

int Run(int argc, char** argv) {
#ifdef VELORIX_HAVE_SERVE
  // A preparation the server hands over: no command line of the user's.
  if (argc == 3 && std::strcmp(argv[1], vxserve::kWorkerArgument) == 0) {
    return vxserve::WorkerMain(argv[2], vxserve::Api::RunJob);
  }
#endif
  // Before anything is written or worked on: a signal in any phase, render
  // preparation included, ends the tool without leaving a temporary file,
  // and a write to a closed pipe fails with EPIPE instead of ending it.
  vxtool::InstallStopSignals(OnSignal);
  vxcli::CommandLine cl;
  std::string outText, errText;
  const int parsed = vxcli::ParseCommandLine(argc, argv, &cl, &outText, &errText);
  if (parsed >= 0) {
    if (!vxcli::Stdout().Write(outText) || !vxcli::Stdout().Flush()) return StdoutFailed();
    if (!errText.empty()) std::fprintf(stderr, "%s\n", errText.c_str());
    return parsed;
  }
  if (cl.command == vxcli::Command::kServe) {
    // The server stops itself on Ctrl-C and SIGTERM, cleanly, on this thread.
#ifdef VELORIX_HAVE_SERVE
    return vxserve::Serve(vxserve::OptionsFrom(cl, vxtool::DefaultPluginDir()));
#elif defined(VELORIX_SERVE_PROGRAM) && !defined(_WIN32)
    // The server beside this program, with the same arguments; it starts
    // with this process's id, signals and descriptors.
    const std::string exe = vxtool::ExecutablePath();
    const size_t slash = exe.find_last_of('/');
    const std::string server =
        (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/" +
        VELORIX_SERVE_PROGRAM;
    execv(server.c_str(), argv);
    return Fail(kExitFailure, "serve: cannot start " + server + ": " + std::strerror(errno));
#else
    return Fail(kExitBadInput, "serve: this build has no HTTP server (built without cpp-httplib)");
#endif
  }
  g_working.store(true);
  return vxtool::RunAbandonable([&cl] { return RunCommand(cl); }, g_signal, vxtool::kAbandonGrace,
                                &g_preparing);
}

int RunCommand(const vxcli::CommandLine& cl) {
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
  if (!cl.quiet) {
    for (const std::string& note : cl.notes)
      std::fprintf(stderr, "velorix-render: %s\n", note.c_str());
    NoteOutsideChoices(session, cl.edits, edits);
  }
  // Only a colour shows what a greyed-out value fails to do.
  const bool noteIdle =
      !cl.quiet && (cl.command == vxcli::Command::kRender || cl.command == vxcli::Command::kProbe);
  if (noteIdle) {
    for (const std::string& note :
         vxtool::IdleEditNotes(session, session.Shader(), cl.edits, edits))
      std::fprintf(stderr, "velorix-render: %s\n", note.c_str());
  }

  // --alpha: the options above reach the shader before the button, so the
  // copy carries them; --alpha-set then changes the copy alone.
  // A preset's "alpha" block is checked without --alpha too: the settings a
  // file keeps carry it.
  std::vector<vxcli::ResolvedEdit> alphaEdits;
  if (!vxcli::ResolveEdits(session.Params(), cl.alphaEdits, &alphaEdits, &error)) {
    return Fail(kExitBadInput, error);
  }
  if (!cl.quiet) NoteOutsideChoices(session, cl.alphaEdits, alphaEdits);
  VxNode* alphaShader = nullptr;
  if (cl.command == vxcli::Command::kRender && cl.alpha) {
    alphaShader = session.SetUpAlpha(&error);
    if (!alphaShader) return Fail(kExitFailure, error + "; nothing written");
    session.ApplyTo(alphaShader, alphaEdits);
    if (noteIdle) {
      for (const std::string& note :
           vxtool::IdleEditNotes(session, alphaShader, cl.alphaEdits, alphaEdits))
        std::fprintf(stderr, "velorix-render: %s\n", note.c_str());
    }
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
    case vxcli::Command::kPreset:
      return PrintPreset(session, cl);
    case vxcli::Command::kServe:
      break;
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  vxtool::InstallTerminateCleanup();
  try {
    const int status = Run(argc, argv);
    // A failed write was reported where it happened; the close may still
    // fail (a file system that reports errors late).
    if (!vxcli::Stdout().Failed() && !vxcli::Stdout().Close()) {
      const int failed = StdoutFailed();
      return status == kExitOk ? failed : status;
    }
    return status;
  } catch (const std::bad_alloc&) {
    return Fail(kExitFailure, "out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitFailure, std::string("internal error: ") + e.what());
  }
}
