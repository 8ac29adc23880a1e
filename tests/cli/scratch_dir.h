// A directory of this test process's own for the files the tests write,
// removed with everything in it when the process ends. Its own name keeps
// runs of different builds, users and test cases apart.
#ifndef VELORIX_TESTS_CLI_SCRATCH_DIR_H
#define VELORIX_TESTS_CLI_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vxtest {

inline std::string& ScratchRoot() {
  static std::string root;
  return root;
}

inline void RemoveScratch() {
  std::error_code ec;
  if (!ScratchRoot().empty()) std::filesystem::remove_all(ScratchRoot(), ec);
}

inline const std::string& ScratchDir() {
  std::string& root = ScratchRoot();
  if (root.empty()) {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = ".";
    root = (base / ("velorix-cli-" + std::to_string(pid))).string();
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root, ec);
    std::atexit(RemoveScratch);
  }
  return root;
}

inline std::string ScratchPath(const std::string& name) {
  return ScratchDir() + "/" + name;
}

// An empty directory of that name inside the scratch directory.
inline std::string FreshDir(const std::string& name) {
  const std::string dir = ScratchPath(name);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace vxtest

#endif
