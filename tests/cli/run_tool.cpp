/*
 * Starts the built program with given arguments and returns its exit status and output. On POSIX,
 * StartTool spawns it with both output streams sent to files named from a run counter, and
 * WaitTool reaps it and reads those files back; RunTool does one after the other. Reading deletes
 * the files, so WaitTool is to be called once for each started tool.
 */
#include "run_tool.h"

#include "scratch_dir.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/spawn_signals.h"
extern char** environ;
#endif

namespace vxtest {

namespace {

// Atomic, so runs started from several threads still get different numbers.
std::atomic<int> g_runs{0};

std::string Slurp(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

std::string TempBase() {
  return ScratchPath("run-" + std::to_string(g_runs++));
}

}  // namespace

std::string ToolPath() {
  return VELORIX_RENDER_EXE;
}

#ifndef _WIN32
RunningTool StartTool(const std::vector<std::string>& args) {
  RunningTool t;
  const std::string base = TempBase();
  t.outPath = base + ".out";
  t.errPath = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, t.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, t.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {ToolPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which therefore must not change or go away before the
  // spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const vxtest::DefaultSignalsAttr attr;
  // A failed spawn leaves pid at -1; WaitTool then waits for nothing and the status stays -1.
  if (posix_spawn(&pid, argv[0], &actions, attr.Get(), argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  t.pid = pid;
  return t;
}

ToolResult WaitTool(const RunningTool& tool) {
  ToolResult r;
  if (tool.pid > 0) {
    int wstatus = 0;
    if (waitpid(tool.pid, &wstatus, 0) == tool.pid) {
      // Exit code 3 is returned as 3; death by signal 9 comes back as 137, which is 128 + 9.
      if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
      else if (WIFSIGNALED(wstatus))
        r.status = 128 + WTERMSIG(wstatus);
    }
  }
  r.out = Slurp(tool.outPath);
  r.err = Slurp(tool.errPath);
  return r;
}

ToolResult RunTool(const std::vector<std::string>& args) {
  return WaitTool(StartTool(args));
}

#else
// Windows: through the command processor, each argument in double quotes.
ToolResult RunTool(const std::vector<std::string>& args) {
  const std::string base = TempBase();
  // cmd strips the first and the last quote of such a line, so the whole command gets an extra
  // pair around it.
  std::string cmd = "\"\"" + ToolPath() + "\"";
  for (const std::string& a : args) cmd += " \"" + a + "\"";
  cmd += " <NUL >\"" + base + ".out\" 2>\"" + base + ".err\"\"";
  ToolResult r;
  r.status = std::system(cmd.c_str());
  r.out = Slurp(base + ".out");
  r.err = Slurp(base + ".err");
  return r;
}
RunningTool StartTool(const std::vector<std::string>&) {
  return RunningTool{};
}
ToolResult WaitTool(const RunningTool&) {
  return ToolResult{};
}
#endif

}  // namespace vxtest
