// velorix-render under interruption and with outputs it cannot write, end
// to end through the built tool and module: an interrupted render leaves
// neither its output nor a temporary file behind and exits 128 + the
// signal's number; an output it cannot create is refused with exit status 2
// and a message naming it, before anything is rendered.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../support/spawn_signals.h"
#include "../support/unprivileged.h"
extern char** environ;
#endif
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#endif

namespace vxharden {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

struct Tool {
  pid_t pid = -1;
  std::string errPath;
};

// Every case directory of this process starts with this.
std::string CaseDirPrefix() {
  return "velorix-harden-" + std::to_string(getpid()) + "-";
}

// Every case directory this process made, for the check after the last case.
std::vector<std::string>& MadeCaseDirs() {
  static std::vector<std::string> made;
  return made;
}

// A fresh, empty directory for one case, removed with what it holds when
// the case ends.
class CaseDir {
 public:
  explicit CaseDir(const std::string& name)
      : path_((fs::path(::testing::TempDir()) / (CaseDirPrefix() + name)).string()) {
    MadeCaseDirs().push_back(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;
  ~CaseDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// After the last case: no case directory of this process, nor the error
// file beside it, is left in the temporary directory. (Only this process's
// own: a finished process of the same id may have left others.)
class NoCaseDirLeft : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    for (const std::string& dir : MadeCaseDirs()) {
      if (fs::exists(dir, ec)) ADD_FAILURE() << "left behind: " << dir;
      if (fs::exists(dir + ".err", ec)) ADD_FAILURE() << "left behind: " << dir << ".err";
    }
  }
};
::testing::Environment* const g_noCaseDirLeft =
    ::testing::AddGlobalTestEnvironment(new NoCaseDirLeft);

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  return names;
}

// Runs program (argv[0] of all) with the rest of all as its arguments.
// Standard output goes to the descriptor out, or to /dev/null.
Tool StartProgram(std::vector<std::string> all, const std::string& errPath, int out = -1) {
  Tool t;
  t.errPath = errPath;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const vxtest::DefaultSignalsAttr attr;
  if (posix_spawn(&t.pid, argv[0], &actions, attr.Get(), argv.data(), environ) != 0) t.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

// The tool with args.
Tool Start(const std::vector<std::string>& args, const std::string& errPath, int out = -1) {
  std::vector<std::string> all = {VELORIX_RENDER_EXE};
  all.insert(all.end(), args.begin(), args.end());
  return StartProgram(std::move(all), errPath, out);
}

// Exit status, 128 + n when killed by signal n; the standard error text.
int Wait(const Tool& t, std::string* err) {
  int status = 0;
  if (waitpid(t.pid, &status, 0) != t.pid) return -1;
  std::ifstream in(t.errPath, std::ios::binary);
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(t.errPath.c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// As Wait, but at most about limit: a tool still running then is killed
// and the answer is -1. *exited tells an exit (a handled signal included)
// from an end by a signal's default action.
int WaitAtMost(const Tool& t, std::chrono::seconds limit, bool* exited, std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(t.pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool timedOut = done == 0;
  if (timedOut) {
    kill(t.pid, SIGKILL);
    waitpid(t.pid, &status, 0);
  }
  std::ifstream in(t.errPath, std::ios::binary);
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(t.errPath.c_str());
  *exited = WIFEXITED(status);
  if (timedOut || done != t.pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The program tool (VELORIX_RENDER_EXE or a copy of it) with args.
int RunToolAt(const std::string& tool, const std::vector<std::string>& args, std::string* err) {
  std::vector<std::string> all = {tool};
  all.insert(all.end(), args.begin(), args.end());
  // One file per process: ctest runs the tests of this file side by side.
  const Tool t = StartProgram(std::move(all), ::testing::TempDir() + "/velorix-harden-run-" +
                                                  std::to_string(getpid()) + ".err");
  if (t.pid <= 0) return -1;
  return Wait(t, err);
}

int RunTool(const std::vector<std::string>& args, std::string* err) {
  return RunToolAt(VELORIX_RENDER_EXE, args, err);
}

// Waits until dir holds an entry (the tool's temporary file).
bool WaitForEntry(const std::string& dir) {
  for (int i = 0; i < 4000; ++i) {
    if (!Entries(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct Interruption {
  const char* name;
  std::vector<std::string> options;
  int signal;
  int signals;  // how many, one right after the other
};

// Large renders, still running when the signal comes: on one thread and on
// several, with the alpha pass, around a long render preparation, and with a
// second signal that ends the tool at once.
TEST(ToolInterrupt, LeavesNoFileAndExitsWithTheSignal) {
  // Each render takes a second or more, far longer than the moment between
  // its temporary file appearing and the signal.
  const Interruption cases[] = {
      {"OneThread", {"--size", "4000x3000", "--threads", "1"}, SIGINT, 1},
      {"FourThreads", {"--size", "4000x3000", "--threads", "4"}, SIGINT, 1},
      {"Terminate", {"--size", "4000x3000", "--threads", "1"}, SIGTERM, 1},
      {"HangUp", {"--size", "4000x3000", "--threads", "2"}, SIGHUP, 1},
      {"FileSizeLimit", {"--size", "4000x3000", "--threads", "1"}, SIGXFSZ, 1},
      {"AlphaPass", {"--size", "3000x2000", "--threads", "1", "--alpha"}, SIGINT, 1},
      // Preparation of ten million bands takes a while too: the signal lands
      // during preparation or early in the render.
      {"DuringPreparation",
       {"--size", "3000x2000", "--threads", "1", "--set", "band_count=10000000", "--set",
        "generate_bands=1", "--set", "gradient_mode=0"},
       SIGINT,
       1},
      {"TwiceDuringPreparation",
       {"--size", "3000x2000", "--threads", "1", "--set", "band_count=10000000"},
       SIGINT,
       2},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseDir caseDir(std::string("interrupt-") + c.name);
    const std::string& dir = caseDir.Path();
    const std::string out = dir + "/rings.png";
    std::vector<std::string> args = {"render", "--plugin", VELORIX_PLUGIN_DIR, "-o", out, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Tool tool = Start(args, dir + ".err");
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(WaitForEntry(dir)) << "the render never began";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < c.signals; ++i) kill(tool.pid, c.signal);
    std::string err;
    EXPECT_EQ(Wait(tool, &err), 128 + c.signal) << err;
    EXPECT_TRUE(Entries(dir).empty()) << "neither the output nor its temporary file remains";
  }
}

#ifdef __linux__
// The signal mask words of /proc/PID/status (SigBlk, SigIgn, SigCgt), for a
// message that shows how a process that ignored a signal had it set up.
std::string SignalMasks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, masks;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
        line.rfind("SigCgt:", 0) == 0) {
      masks += line + " ";
    }
  }
  return masks;
}

// Whether the status line word (SigCgt, ...) of pid has signal sig set.
bool MaskHas(pid_t pid, const std::string& word, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(word + ":", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + word.size() + 1, nullptr, 16);
    return ((mask >> (sig - 1)) & 1u) != 0;
  }
  return false;
}

// The signal as soon as the temporary file exists, before the tool has
// shaded anything, many times over: a signal in any moment after the file
// is created must still remove it. The tool is stopped the moment the file
// appears, so that a test process the scheduler holds up cannot signal a
// tool that has already finished; the signal then arrives as the tool goes
// on from exactly where it stood.
TEST(ToolInterrupt, RightAfterTheTemporaryFileAppears) {
  const CaseDir caseDir("interrupt-early");
  const std::string& dir = caseDir.Path();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
  constexpr int kRounds = 30;
  int caught = 0;
  for (int attempt = 0; caught < kRounds && attempt < 3 * kRounds; ++attempt) {
    SCOPED_TRACE(attempt);
    const Tool tool = Start({"render", "--plugin", VELORIX_PLUGIN_DIR, "-o", dir + "/rings.pfm",
                             "--size", "2000", "--samples", "4", "--threads", "2", "-q"},
                            dir + ".err");
    ASSERT_GT(tool.pid, 0);
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no file was created";
    ASSERT_EQ(kill(tool.pid, SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(waitpid(tool.pid, &stopped, WUNTRACED), tool.pid);
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    std::string err;
    if (!WIFSTOPPED(stopped)) {
      // It ended before it could be stopped: this attempt says nothing.
      std::remove(tool.errPath.c_str());
      for (const std::string& name : Entries(dir)) fs::remove(fs::path(dir) / name);
      continue;
    }
    const std::vector<std::string> held = Entries(dir);
    const bool pending = held.size() == 1 && held[0].rfind(".rings.pfm.tmp-", 0) == 0;
    if (pending) {
      ++caught;
      // The leader's blocked set is no guide: it blocks everything for a
      // moment while it starts a thread, and the signal then waits.
      EXPECT_TRUE(MaskHas(tool.pid, "SigCgt", SIGINT) && !MaskHas(tool.pid, "SigIgn", SIGINT))
          << "the tool does not catch SIGINT: " << SignalMasks(tool.pid);
      kill(tool.pid, SIGINT);
    }
    kill(tool.pid, SIGCONT);
    const int status = Wait(tool, &err);
    if (!pending) {
      for (const std::string& name : Entries(dir)) fs::remove(fs::path(dir) / name);
      continue;
    }
    EXPECT_EQ(status, 130) << err;
    ASSERT_TRUE(Entries(dir).empty()) << "a file remains after an early interrupt";
  }
  EXPECT_EQ(caught, kRounds) << "too few tools were stopped with their temporary file alone";
  close(watch);
}
#endif

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "INT";
    case SIGTERM:
      return "TERM";
    case SIGHUP:
      return "HUP";
    case SIGPIPE:
      return "PIPE";
    case SIGALRM:
      return "ALRM";
    case SIGXCPU:
      return "XCPU";
    case SIGXFSZ:
      return "XFSZ";
    default:
      return "OTHER";
  }
}

// Every command that prepares a render, with a band count whose generation
// keeps the module's preparation busy for many seconds.
enum class Busy { kRender, kProbe, kBands };

const char* BusyName(Busy b) {
  switch (b) {
    case Busy::kRender:
      return "Render";
    case Busy::kProbe:
      return "Probe";
    case Busy::kBands:
      return "Bands";
  }
  return "";
}

class SignalDuringPreparation : public ::testing::TestWithParam<std::tuple<Busy, int>> {};

// A signal while the module prepares (which nothing can interrupt from
// inside): the tool ends by itself, promptly, with 128 + the signal, and
// leaves no file. The limit is generous; unhandled, the preparation alone
// takes far longer.
TEST_P(SignalDuringPreparation, EndsPromptlyWithNoFile) {
  const Busy busy = std::get<0>(GetParam());
  const int sig = std::get<1>(GetParam());
  const CaseDir caseDir(std::string("prepare-") + BusyName(busy) + "-" + SignalName(sig));
  const std::string& dir = caseDir.Path();
  std::vector<std::string> args;
  switch (busy) {
    case Busy::kRender:
      args = {"render", "-q", "--size", "64", "-o", dir + "/rings.pfm"};
      break;
    case Busy::kProbe:
      args = {"probe", "0.5", "0.5"};
      break;
    case Busy::kBands:
      args = {"bands"};
      break;
  }
  args.insert(args.end(), {"--plugin", VELORIX_PLUGIN_DIR, "--set", "band_count=2147483647",
                           "--set", "generate_bands=1", "--set", "gradient_mode=0"});
  const Tool tool = Start(args, dir + ".err");
  ASSERT_GT(tool.pid, 0);
  if (busy == Busy::kRender) {
    ASSERT_TRUE(WaitForEntry(dir)) << "the render never began";
  }
#ifdef __linux__
  // Not before the tool has its handlers: a start-up slowed by a sanitizer
  // and a loaded machine can take longer than the sleep below, and a signal
  // then would meet its default action, which is not what is tested here.
  bool caught = false;
  for (int i = 0; i < 1000 && !caught; ++i) {
    caught = MaskHas(tool.pid, "SigCgt", sig);
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!caught) {
    const std::string masks = SignalMasks(tool.pid);
    kill(tool.pid, SIGKILL);
    waitpid(tool.pid, nullptr, 0);
    FAIL() << "the tool never caught the signal: " << masks;
  }
#endif
  // Well into the preparation: loading the module takes milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(tool.pid, sig);
  bool exited = false;
  std::string err;
  EXPECT_EQ(WaitAtMost(tool, std::chrono::seconds(10), &exited, &err), 128 + sig) << err;
  EXPECT_TRUE(exited) << "ended by the signal's default action, not by the tool";
  EXPECT_TRUE(Entries(dir).empty()) << "neither the output nor its temporary file remains";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, SignalDuringPreparation,
                         ::testing::Combine(::testing::Values(Busy::kRender, Busy::kProbe,
                                                              Busy::kBands),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE,
                                                              SIGALRM, SIGXCPU, SIGXFSZ)),
                         [](const ::testing::TestParamInfo<std::tuple<Busy, int>>& param) {
                           return std::string(BusyName(std::get<0>(param.param))) + "_" +
                                  SignalName(std::get<1>(param.param));
                         });

// Standard output that cannot take what the command prints: a full device
// or a pipe nobody reads. Every command fails with exit status 1 and the
// system's reason, whether the output fills the buffer many times or fits
// it and fails at the final flush.
TEST(ToolStdout, AFailedWriteIsExitOneWithTheReason) {
  const std::vector<std::vector<std::string>> commands = {
      {"bands", "--plugin", VELORIX_PLUGIN_DIR, "--set", "band_count=20000"},
      {"bands", "--plugin", VELORIX_PLUGIN_DIR, "--set", "band_count=200"},
      {"params", "--plugin", VELORIX_PLUGIN_DIR},
      {"probe", "--plugin", VELORIX_PLUGIN_DIR, "0.5", "0.5"},
      {"--help"},
      {"--version"},
      {"bands", "--help"},
  };
  struct Sink {
    const char* name;
    bool pipe;
    const char* reason;
  };
  const Sink sinks[] = {{"full device", false, "No space left on device"},
                        {"closed pipe", true, "Broken pipe"}};
  for (const Sink& sink : sinks) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(std::string(sink.name) + ": " + args[0] + " " + args.back());
      int out = -1;
      if (!sink.pipe) {
        out = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out < 0) GTEST_SKIP() << "no /dev/full here";
      } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);  // nobody will read
        out = fds[1];
        fcntl(out, F_SETFD, FD_CLOEXEC);
      }
      const Tool tool = Start(
          args,
          ::testing::TempDir() + "/velorix-harden-stdout-" + std::to_string(getpid()) + ".err",
          out);
      close(out);
      ASSERT_GT(tool.pid, 0);
      bool exited = false;
      std::string err;
      EXPECT_EQ(WaitAtMost(tool, std::chrono::seconds(60), &exited, &err), 1) << err;
      EXPECT_TRUE(exited) << "ended by a signal: " << err;
      EXPECT_NE(err.find(std::string("cannot write to standard output: ") + sink.reason),
                std::string::npos)
          << err;
    }
  }
}

// Module directories whose module file or resource file the tool cannot
// use: cut short (a partial copy), empty, a FIFO, a device, a directory.
// Each is refused promptly as a module that cannot be loaded (exit 2),
// never a crash inside the loader or a read that waits for ever.
TEST(ToolModule, UnusableModuleFilesAreRefused) {
  struct Case {
    const char* name;
    const char* file;  // the one replaced, relative to the plug-in directory
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"Cut", VELORIX_MODULE_NAME, [](const std::string& path) { fs::resize_file(path, 20000); }},
      {"Empty", VELORIX_MODULE_NAME, [](const std::string& path) { fs::resize_file(path, 0); }},
      {"Fifo", VELORIX_MODULE_NAME,
       [](const std::string& path) {
         fs::remove(path);
         mkfifo(path.c_str(), 0600);
       }},
      {"Device", VELORIX_MODULE_NAME,
       [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink("/dev/zero", path);
       }},
      {"Directory", VELORIX_MODULE_NAME,
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       }},
      {"ResourceFifo", "res/module.res",
       [](const std::string& path) {
         fs::remove(path);
         mkfifo(path.c_str(), 0600);
       }},
      {"ResourceDevice", "res/module.res",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink("/dev/zero", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseDir caseDir(std::string("module-") + c.name);
    const std::string plugin = caseDir.Path() + "/velorix";
    fs::copy(VELORIX_PLUGIN_DIR, plugin, fs::copy_options::recursive);
    c.make(plugin + "/" + c.file);
    const Tool tool = Start({"params", "--plugin", plugin}, caseDir.Path() + ".err");
    ASSERT_GT(tool.pid, 0);
    bool exited = false;
    std::string err;
    EXPECT_EQ(WaitAtMost(tool, std::chrono::seconds(10), &exited, &err), 2) << err;
    EXPECT_TRUE(exited) << err;
    EXPECT_NE(err.find("--plugin " + plugin + ": cannot load the module: "), std::string::npos)
        << err;
  }
}

// A render whose threads cannot all start (an address-space limit far
// below what 1024 thread stacks take), on the sample-by-sample path (a side
// beyond the host renderer's): however the tool ends, no temporary file is
// left, also when it ends through std::terminate. The sanitizers reserve
// more address space than the limit allows, so the case runs without them.
TEST(ToolOutput, NoTemporaryFileWhenThreadsCannotStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit";
#endif
  const CaseDir caseDir("threads");
  const std::string& dir = caseDir.Path();
  const Tool tool =
      StartProgram({"/bin/sh", "-c", "ulimit -v 1500000 && exec \"$0\" \"$@\"", VELORIX_RENDER_EXE,
                    "render", "-q", "--plugin", VELORIX_PLUGIN_DIR, "--size", "33000x1",
                    "--threads", "1024", "-o", dir + "/rings.pfm"},
                   dir + ".err");
  ASSERT_GT(tool.pid, 0);
  bool exited = false;
  std::string err;
  const int status = WaitAtMost(tool, std::chrono::seconds(60), &exited, &err);
  for (const std::string& name : Entries(dir)) {
    EXPECT_EQ(name, "rings.pfm") << "status " << status << ", " << err;
  }
}

// Outputs the tool cannot create: exit 2, one line naming the path, nothing
// left behind. /proc and /sys refuse new files to root as well.
TEST(ToolOutput, UnwritableOutputsAreBadInput) {
  const CaseDir caseDir("unwritable");
  const std::string& dir = caseDir.Path();
  const std::string plain = dir + "/plain-file";
  std::ofstream(plain) << "x";
  const std::vector<std::string> targets = {
      dir + "/missing/rings.png", dir + "/missing/deeper/rings.exr", plain + "/rings.pfm",
      "/proc/velorix-rings.png",  "/sys/velorix-rings.png",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::string err;
    EXPECT_EQ(
        RunTool({"render", "--plugin", VELORIX_PLUGIN_DIR, "--size", "8", "-o", target}, &err), 2);
    EXPECT_NE(err.find(target), std::string::npos) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"plain-file"});
}

// Non-finite and huge colours reach every image writer: each writes its
// file (PNG clamps, NaN as 0; EXR and PFM keep what they can hold).
TEST(ToolOutput, NonFiniteColoursReachEveryWriter) {
  const CaseDir caseDir("non-finite");
  const std::string& dir = caseDir.Path();
  const std::vector<std::vector<std::string>> settings = {
      {"--set", "brightness=nan"},
      {"--set", "brightness=inf"},
      {"--set", "brightness=-inf"},
      {"--set", "contrast=1e308", "--set", "gamma=-1e308"},
      {"--set", "color_mode=0", "--set", "color=nan,inf,-inf"},
  };
  int written = 0;
  for (size_t i = 0; i < settings.size(); ++i) {
    for (const char* extension : {".png", ".exr", ".pfm"}) {
      const std::string out = dir + "/case" + std::to_string(i) + extension;
      SCOPED_TRACE(out);
      std::vector<std::string> args = {
          "render", "--plugin", VELORIX_PLUGIN_DIR, "--size", "16", "--threads", "3", "-o", out};
      args.insert(args.end(), settings[i].begin(), settings[i].end());
      std::string err;
      ASSERT_EQ(RunTool(args, &err), 0) << err;
      std::error_code ec;
      EXPECT_GT(fs::file_size(out, ec), 16u);
      ++written;
    }
  }
  EXPECT_EQ(Entries(dir).size(), static_cast<size_t>(written))
      << "only the outputs, no temporaries";
}

// A directory without write permission, and a read-only target: refused
// with status 2 before any work. Root writes there regardless, so the tool
// runs as an ordinary user (nobody when the suite runs as root), from
// copies of the tool and the module that user can reach wherever the build
// tree lies.
TEST(ToolOutput, DirectoryWithoutWritePermission) {
  vxtest::ReachableCopies copies(::testing::TempDir());
  const std::string tool = copies.Add(VELORIX_RENDER_EXE);
  const std::string plugin = copies.Add(VELORIX_PLUGIN_DIR);
  ASSERT_FALSE(tool.empty());
  ASSERT_FALSE(plugin.empty());
  const CaseDir dirCase("read-only");
  const CaseDir readOnlyCase("read-only-target");
  const std::string& dir = dirCase.Path();
  const std::string& readOnly = readOnlyCase.Path();
  std::ofstream(readOnly + "/rings.png") << "old";
  for (const std::string& path : {dir, readOnly, readOnly + "/rings.png"}) {
    vxtest::GiveToUnprivileged(path);
  }
  chmod(dir.c_str(), 0555);
  chmod((readOnly + "/rings.png").c_str(), 0444);
  for (const std::string& target : {dir + "/rings.png", readOnly + "/rings.png"}) {
    SCOPED_TRACE(target);
    const CaseDir errCase("read-only-err");
    const std::string errPath = errCase.Path() + "/err.txt";
    vxtest::GiveToUnprivileged(errPath.substr(0, errPath.rfind('/')));
    const int status = vxtest::RunUnprivileged([&]() {
      std::string err;
      const int s =
          RunToolAt(tool, {"render", "--plugin", plugin, "--size", "8", "-o", target}, &err);
      std::ofstream(errPath) << err;
      return s;
    });
    std::ifstream in(errPath);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find(target), std::string::npos) << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  }
  chmod(dir.c_str(), 0755);
  EXPECT_TRUE(Entries(dir).empty());
  EXPECT_EQ(Entries(readOnly), std::vector<std::string>{"rings.png"});
  std::ifstream old(readOnly + "/rings.png");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()),
            "old");
}

#endif  // !_WIN32

}  // namespace
}  // namespace vxharden
