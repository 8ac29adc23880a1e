// Runs the built velorix-render and captures what it prints, for the
// end-to-end tests.
#ifndef VELORIX_TESTS_CLI_RUN_TOOL_H
#define VELORIX_TESTS_CLI_RUN_TOOL_H

#include <string>
#include <vector>

namespace vxtest {

struct ToolResult {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string out;
  std::string err;
};

// Runs the tool with args (no shell), stdin closed, and waits for it.
ToolResult RunTool(const std::vector<std::string>& args);

// Starts the tool without waiting; stdout and stderr go to files.
struct RunningTool {
  int pid = -1;
  std::string outPath, errPath;
};
RunningTool StartTool(const std::vector<std::string>& args);
ToolResult WaitTool(const RunningTool& tool);

std::string ToolPath();

}  // namespace vxtest

#endif
