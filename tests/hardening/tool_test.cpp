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
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>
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

// A fresh, empty directory for one case.
std::string FreshDir(const std::string& name) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("velorix-harden-" + std::to_string(getpid()) + "-" + name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir.string();
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  return names;
}

Tool Start(const std::vector<std::string>& args, const std::string& errPath) {
  Tool t;
  t.errPath = errPath;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {VELORIX_RENDER_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&t.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) t.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return t;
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

int RunTool(const std::vector<std::string>& args, std::string* err) {
  // One file per process: ctest runs the tests of this file side by side.
  const Tool t = Start(
      args, ::testing::TempDir() + "/velorix-harden-run-" + std::to_string(getpid()) + ".err");
  if (t.pid <= 0) return -1;
  return Wait(t, err);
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
    const std::string dir = FreshDir(std::string("interrupt-") + c.name);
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
// The signal as soon as the temporary file exists, before the tool has
// shaded anything, many times over: a signal in any moment after the file
// is created must still remove it.
TEST(ToolInterrupt, RightAfterTheTemporaryFileAppears) {
  const std::string dir = FreshDir("interrupt-early");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const Tool tool = Start({"render", "--plugin", VELORIX_PLUGIN_DIR, "-o", dir + "/rings.pfm",
                             "--size", "2000", "--threads", "2", "-q"},
                            dir + ".err");
    ASSERT_GT(tool.pid, 0);
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no file was created";
    kill(tool.pid, SIGINT);
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    std::string err;
    EXPECT_EQ(Wait(tool, &err), 130) << err;
    ASSERT_TRUE(Entries(dir).empty()) << "a file remains after an early interrupt";
  }
  close(watch);
}
#endif

// Outputs the tool cannot create: exit 2, one line naming the path, nothing
// left behind. /proc and /sys refuse new files to root as well.
TEST(ToolOutput, UnwritableOutputsAreBadInput) {
  const std::string dir = FreshDir("unwritable");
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
  const std::string dir = FreshDir("non-finite");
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
// runs as an ordinary user (nobody when the suite runs as root).
TEST(ToolOutput, DirectoryWithoutWritePermission) {
  const std::string dir = FreshDir("read-only");
  const std::string readOnly = FreshDir("read-only-target");
  std::ofstream(readOnly + "/rings.png") << "old";
  for (const std::string& path : {dir, readOnly, readOnly + "/rings.png"}) {
    vxtest::GiveToUnprivileged(path);
  }
  chmod(dir.c_str(), 0555);
  chmod((readOnly + "/rings.png").c_str(), 0444);
  for (const std::string& target : {dir + "/rings.png", readOnly + "/rings.png"}) {
    SCOPED_TRACE(target);
    const std::string errPath = FreshDir("read-only-err") + "/err.txt";
    vxtest::GiveToUnprivileged(errPath.substr(0, errPath.rfind('/')));
    const int status = vxtest::RunUnprivileged([&]() {
      std::string err;
      const int s =
          RunTool({"render", "--plugin", VELORIX_PLUGIN_DIR, "--size", "8", "-o", target}, &err);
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
