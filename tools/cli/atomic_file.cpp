#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vxcli {

namespace {

constexpr size_t kPendingMax = 4096;
char g_pending[kPendingMax];
std::atomic<unsigned> g_counter{0};

void SetPending(const std::string& path) {
  if (path.size() >= kPendingMax) {
    g_pending[0] = '\0';
    return;
  }
  std::memcpy(g_pending, path.c_str(), path.size() + 1);
}

int CurrentPid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

std::string Directory(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* PendingTempPath() {
  return g_pending;
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

bool AtomicFile::Open(const std::string& target, std::string* error) {
  Discard();
  const std::string base = BaseName(target);
  if (target.empty() || base.empty() || base == "." || base == "..") {
    *error = "'" + target + "' names no file";
    return false;
  }
  const std::string dir = Directory(target);
  struct stat info;
  if (::stat(target.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
    *error = "'" + target + "' is a directory";
    return false;
  }
  // Exclusive creation: never reuse or clobber a file someone else made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = dir + "/." + base + ".tmp-" + std::to_string(CurrentPid()) + "-" +
                                  std::to_string(g_counter.fetch_add(1));
#ifdef _WIN32
    const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
#else
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
    if (fd >= 0) {
#ifdef _WIN32
      _close(fd);
#else
      ::close(fd);
#endif
      target_ = target;
      temp_ = candidate;
      committed_ = false;
      SetPending(temp_);
      return true;
    }
    if (errno != EEXIST) {
      *error = "cannot create a file in '" + dir + "': " + std::strerror(errno);
      return false;
    }
  }
  *error = "cannot create a temporary file in '" + dir + "'";
  return false;
}

bool AtomicFile::Commit(std::string* error) {
  if (temp_.empty()) {
    *error = "nothing to commit";
    return false;
  }
#ifdef _WIN32
  const bool ok = MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const std::string why = ok ? "" : "error " + std::to_string(GetLastError());
#else
  const bool ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
  const std::string why = ok ? "" : std::strerror(errno);
#endif
  if (!ok) {
    *error = "cannot write '" + target_ + "': " + why;
    Discard();
    return false;
  }
  committed_ = true;
  temp_.clear();
  g_pending[0] = '\0';
  return true;
}

void AtomicFile::Discard() {
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    temp_.clear();
  }
  g_pending[0] = '\0';
}

}  // namespace vxcli
