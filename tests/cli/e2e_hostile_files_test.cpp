// Files no one should hand the tool, handed to it: it refuses each one
// with its reason, within a small memory budget.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/presets.h"
#include "e2e_util.h"

#ifdef VELORIX_HAVE_PNG
#include "hostile_images.h"
#endif

// Gives the tool files that could make a reader allocate, recurse or wait without end, and checks
// that it gives up with the expected status. One group builds images and JSON in memory, writes
// them out and takes the child's peak memory from the kernel as it is reaped. The other tests
// start the tool without waiting, poll it against a deadline and kill it when that passes, so a
// hang becomes a failure and not a stuck test run. The child's stderr goes to a file, which is how
// its messages are read back.
extern char** environ;

namespace vxtest {
namespace {

// A file that cannot be opened gives an empty string and no error, so a caller that polls a file
// simply finds nothing yet.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef VELORIX_HAVE_PNG
std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct Measured {
  // Both values stay at -1 when the tool did not start or could not be reaped, and the test's
  // checks on them then fail.
  int status = -1;
  long peakKiB = -1;
  std::string err;
};

// Runs the tool and takes its peak resident set from the kernel.
Measured RunMeasured(const std::vector<std::string>& args) {
  const RunningTool tool = StartTool(args);
  Measured m;
  int wstatus = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak among all children reaped so far.
  if (tool.pid > 0 && wait4(tool.pid, &wstatus, 0, &usage) == tool.pid) {
    // Death by a signal becomes 128 plus its number, as in a shell: a stack overflow ending in
    // SIGSEGV (11) gives 139 and cannot pass for the expected 2.
    m.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Linux reports ru_maxrss in KiB, the unit the limit in the test is written in.
    m.peakKiB = usage.ru_maxrss;
  }
  m.err = ReadAll(tool.errPath);
  return m;
}

struct HostileFile {
  const char* name;
  std::string path;
  const char* mentions;
};

// Runs while gtest registers the parameters, before any test body, so the files are written even
// when a filter leaves these tests out.
std::vector<HostileFile> HostileFileCases() {
  std::vector<HostileFile> files;
  std::string png = Png({});
  // Offset 33 is just behind the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13
  // data, 4 CRC). The explicit 12 keeps the five NULs after the keyword, where a plain literal
  // would end.
  png.insert(33, PngChunk("iTXt", std::string("velorix\0\0\0\0\0", 12), 0, 0x7fffffff));
  // Cuts the file after the chunk's length, type and 12 data bytes, so almost nothing stands
  // behind the 2147483647 bytes it declares.
  png.resize(33 + 8 + 12);
  files.push_back({"PngDeclaring2GiB", Write("declares.png", png), "declare 2147483647 bytes"});
  // Two MiB of spaces deflate to a few KiB, so the size shows only while inflating; a check on the
  // stored length would not notice it.
  files.push_back({"PngInflatingPastTheLimit",
                   Write("bomb.png", Png({PngText(TextKind::kZTXt, "velorix",
                                                  std::string(size_t{2} << 20, ' '))})),
                   "larger than 1 MiB"});
  std::string deep = "{\"set\": {\"gamma\": ";
  // Never closed: the parser has to give up on the way down. One that recursed for each bracket
  // without a limit would need 100000 nested calls.
  deep += std::string(100000, '[');
  files.push_back({"JsonNested100000", Write("deep.json", deep), "nested too deeply"});
  files.push_back({"PngNested100000",
                   Write("deep.png", Png({PngText(TextKind::kITXtDeflated, "velorix", deep)})),
                   "nested too deeply"});
#ifdef VELORIX_HAVE_EXR
  std::string exr = Exr({{"velorix", std::string(1500, ' ')}}, ScratchPath("made.exr"));
  const size_t field = ExrSizeField(exr, "velorix");
  // The bytes ff ff ff 7f are 2147483647 in EXR's little-endian order. If the field was not found
  // the file stays as it was, and the case fails on its message.
  if (field != std::string::npos) exr.replace(field, 4, std::string("\xff\xff\xff\x7f", 4));
  files.push_back({"ExrDeclaring2GiB", Write("declares.exr", exr), "declare 2147483647 bytes"});
  files.push_back({"ExrNested100000",
                   Write("deep.exr", Exr({{"velorix", deep}}, ScratchPath("made-deep.exr"))),
                   "nested too deeply"});
#endif
  return files;
}

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const HostileFile& f, std::ostream* os) {
  *os << f.name;
}

class HostileFiles : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileFiles, AreRefusedWithin64MiB) {
  const HostileFile& f = GetParam();
  const Measured m = RunMeasured({"preset", "--plugin", Plugin(), f.path});
  EXPECT_EQ(m.status, 2) << m.err;
  EXPECT_NE(m.err.find(f.mentions), std::string::npos) << m.err;
  // A failed measurement leaves -1, which would meet the upper limit below.
  EXPECT_GT(m.peakKiB, 0);
  EXPECT_LE(m.peakKiB, 64 * 1024) << "peak resident set in KiB";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles, testing::ValuesIn(HostileFileCases()),
                         [](const testing::TestParamInfo<HostileFile>& p) {
                           return std::string(p.param.name);
                         });

#endif

// A FIFO with no writer, a directory or a device as --preset: refused at
// once by its kind, never waited on.
TEST(PresetFile, OnlyRegularFilesAreRead) {
  const std::string fifo = ScratchPath("no-writer.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string dir = FreshDir("a-directory.json");
  struct Case {
    std::string path;
    const char* kind;
  };
  const Case cases[] = {
      {fifo, "a FIFO"}, {dir, "a directory"}, {"/dev/zero", "a character device"}};
  for (const Case& c : cases) {
    const RunningTool tool = StartTool({"params", "--plugin", Plugin(), "--preset", c.path});
    int wstatus = 0;
    pid_t done = 0;
    // At most 1000 waits of 10 ms, so about 10 s. waitpid gives 0 while the child runs; an error
    // (-1) also ends the loop.
    for (int i = 0; i < 1000 && done == 0; ++i) {
      done = waitpid(tool.pid, &wstatus, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(tool.pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie behind for
      // the next case.
      waitpid(tool.pid, &wstatus, 0);
      ADD_FAILURE() << c.path << ": the tool still waits after 10 s";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2) << c.path;
    const std::string err = ReadAll(tool.errPath);
    EXPECT_NE(err.find(std::string(": not a regular file (") + c.kind + ")"), std::string::npos)
        << err;
  }
}

#if defined(VELORIX_BLOCKING_OPEN_SHIM) && !defined(__SANITIZE_THREAD__)
// The tool held inside an open() that never returns (the preloaded shim
// stands for a FIFO without a writer or a stalled share): one stop signal
// ends it with 128 + the signal.
class BlockedInOpen : public testing::TestWithParam<int> {};

TEST_P(BlockedInOpen, OneStopSignalEndsTheTool) {
  const int sig = GetParam();
  const std::string path = ScratchPath("velorix-blocks-in-open.json");
  std::ofstream(path) << "{}";
  const std::string outPath = ScratchPath("blocked.out");
  const std::string errPath = ScratchPath("blocked.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> args = {ToolPath(), "params", "--plugin", Plugin(), "--preset", path};
  // A sanitizer runtime would ask to be first in the preload list: keep the
  // caller's ASAN_OPTIONS (the first entry of a name is the one read) and
  // add the option that lets the shim go first.
  std::vector<std::string> env;
  std::string asanOptions = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asanOptions = entry + ":verify_asan_link_order=0";
    } else {
      env.push_back(entry);
    }
  }
  env.push_back(std::string("LD_PRELOAD=") + VELORIX_BLOCKING_OPEN_SHIM);
  env.push_back(asanOptions);
  // argv and envp point into the strings of args and env, so neither vector may change from here
  // until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Default dispositions: the test runner may have been started with one
  // of them ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal stays blocked across exec and would only be left pending, so the child starts
  // with an empty mask.
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags posix_spawn ignores the two sets stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  bool reached = false;
  for (int i = 0; i < 1000 && !reached; ++i) {
    // The signal may go out only once the shim reports the block; sent earlier, it would reach the
    // tool during startup and test something else.
    reached = ReadAll(errPath).find("blocking-open-shim: blocked") != std::string::npos;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reached) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the tool never reached the open: " << ReadAll(errPath);
  }
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, sig);
  int wstatus = 0;
  pid_t done = 0;
  while (done == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
    done = waitpid(pid, &wstatus, WNOHANG);
    // A finer step than above, because the time to exit is being measured and the step adds to it.
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "one signal left the tool running for 10 s";
  }
  // Tells an exit with 128 + sig from death by the signal itself, which a shell would show as the
  // same number.
  EXPECT_TRUE(WIFEXITED(wstatus)) << "the tool's own handler ends it";
  // 143 for SIGTERM (15) and 130 for SIGINT (2).
  EXPECT_EQ(WEXITSTATUS(wstatus), 128 + sig);
  RecordProperty("ms_to_exit", std::to_string(ms));
  std::printf("signal %d: the tool ended %.1f ms after it\n", sig, ms);
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockedInOpen, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "TERM" : "INT");
                         });
#endif

}  // namespace
}  // namespace vxtest
#endif
