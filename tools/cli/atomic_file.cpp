#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vxcli {

namespace {

// The pending path, for a signal handler or another thread to read: the
// path is written into the buffer that is not published, then published
// by one atomic store, so a reader finds a whole path or an empty one.
constexpr size_t kPendingMax = 4096;
char g_pendingBuffers[2][kPendingMax];
std::atomic<const char*> g_pending{""};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler reads the pending path");
std::atomic<unsigned> g_counter{0};

// Longest file name of the common file systems.
constexpr size_t kNameMax = 255;
// ".tmp-" + a pid + "-" + a counter, each up to 10 digits.
constexpr size_t kSuffixMax = 5 + 10 + 1 + 10;

void ClearPending() {
  g_pending.store("", std::memory_order_release);
}

void SetPending(const std::string& path) {
  if (path.size() >= kPendingMax) {
    ClearPending();
    return;
  }
  // The buffers take turns, so a reader still on the path before is not
  // overwritten.
  static size_t next = 0;
  char* buffer = g_pendingBuffers[next];
  next = 1 - next;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  g_pending.store(buffer, std::memory_order_release);
}

long CurrentPid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

size_t LastSeparator(const std::string& path) {
#ifdef _WIN32
  return path.find_last_of("/\\");
#else
  return path.find_last_of('/');
#endif
}

std::string Directory(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME" cut so that any suffix fits in a file name.
std::string TempStem(const std::string& base) {
  std::string stem = "." + base;
  if (stem.size() > kNameMax - kSuffixMax) stem.resize(kNameMax - kSuffixMax);
  return stem;
}

#ifndef _WIN32
// Removes temporary files of base in dir that this user owns and whose
// process is gone.
void RemoveStale(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = TempStem(base) + ".tmp-";
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* p = name.c_str() + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    if (errno != 0 || end == p || *end != '-' || pid <= 0) continue;
    const char* q = end + 1;
    std::strtoul(q, &end, 10);
    if (end == q || *end != '\0') continue;
    if (pid == CurrentPid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or unknown
    const std::string path = dir + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) continue;
    ::unlink(path.c_str());
  }
  ::closedir(d);
}
#endif

}  // namespace

const char* PendingTempPath() {
  return g_pending.load(std::memory_order_acquire);
}

std::string TempFileName(const std::string& base, long pid, unsigned n) {
  return TempStem(base) + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::CloseFd() {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
  fd_ = -1;
}

bool AtomicFile::Open(const std::string& target, std::string* error) {
  Discard();
  const std::string base = BaseName(target);
  if (target.empty() || base.empty() || base == "." || base == "..") {
    *error = "'" + target + "' names no file";
    return false;
  }
  std::string finalPath = target;
  bool exists = false;
  int mode = 0666;
#ifndef _WIN32
  struct stat link;
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Written through: the file the link names is replaced.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) {
      *error = "'" + target + "' is a symbolic link to nothing (" + std::strerror(errno) + ")";
      return false;
    }
    finalPath = resolved;
    std::free(resolved);
  }
#endif
  const std::string finalBase = BaseName(finalPath);
  const std::string dir = Directory(finalPath);
  struct stat info;
  if (::stat(finalPath.c_str(), &info) == 0) {
    if ((info.st_mode & S_IFMT) == S_IFDIR) {
      *error = "'" + target + "' is a directory";
      return false;
    }
#ifndef _WIN32
    if (!S_ISREG(info.st_mode)) {
      *error = "'" + target + "' is not a regular file";
      return false;
    }
    if (::access(finalPath.c_str(), W_OK) != 0) {
      *error = "cannot write '" + target + "': " + std::strerror(errno);
      return false;
    }
    mode = static_cast<int>(info.st_mode & 07777);
    struct stat dirInfo;
    const uid_t me = ::geteuid();
    if (::stat(dir.c_str(), &dirInfo) == 0 && (dirInfo.st_mode & S_ISVTX) != 0 && me != 0 &&
        info.st_uid != me && dirInfo.st_uid != me) {
      *error = "cannot replace '" + target +
               "': it belongs to another user in a sticky directory (" + std::strerror(EPERM) + ")";
      return false;
    }
#endif
    exists = true;
  }
#ifndef _WIN32
  RemoveStale(dir, finalBase);
#endif
  // Exclusive creation: never reuse or clobber a file someone else made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        dir + "/" + TempFileName(finalBase, CurrentPid(), g_counter.fetch_add(1));
#ifdef _WIN32
    const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
#else
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
    if (fd >= 0) {
      fd_ = fd;
      target_ = target;
      final_ = finalPath;
      temp_ = candidate;
      committed_ = false;
      SetPending(temp_);
#ifndef _WIN32
      // The replaced file's permission bits; a new file gets the umask's.
      if (exists && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        *error = "cannot set the mode of a file in '" + dir + "': " + std::strerror(errno);
        Discard();
        return false;
      }
#else
      (void)exists;
      (void)mode;
#endif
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
  if (temp_.empty() || fd_ < 0) {
    *error = "nothing to commit";
    return false;
  }
#ifdef _WIN32
  const bool synced = _commit(fd_) == 0;
  const std::string syncWhy = synced ? "" : std::strerror(errno);
  const bool closed = _close(fd_) == 0;
#else
  const bool synced = ::fsync(fd_) == 0;
  const std::string syncWhy = synced ? "" : std::strerror(errno);
  // The name must still be the file written: someone who can write the
  // directory may have put something else there.
  struct stat written, named;
  const bool same = ::fstat(fd_, &written) == 0 && ::lstat(temp_.c_str(), &named) == 0 &&
                    written.st_dev == named.st_dev && written.st_ino == named.st_ino;
  const bool closed = ::close(fd_) == 0;
#endif
  const std::string closeWhy = closed ? "" : std::strerror(errno);
  fd_ = -1;
  if (!synced || !closed) {
    *error = "cannot write '" + target_ + "': " + (synced ? closeWhy : syncWhy);
    Discard();
    return false;
  }
#ifndef _WIN32
  if (!same) {
    *error = "cannot write '" + target_ + "': its temporary file '" + temp_ +
             "' was replaced by another file";
    temp_.clear();  // not ours to remove
    ClearPending();
    return false;
  }
#endif
#ifdef _WIN32
  const bool ok = MoveFileExA(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const std::string why = ok ? "" : "error " + std::to_string(GetLastError());
#else
  const bool ok = std::rename(temp_.c_str(), final_.c_str()) == 0;
  const std::string why = ok ? "" : std::strerror(errno);
#endif
  if (!ok) {
    *error = "cannot write '" + target_ + "': " + why;
    Discard();
    return false;
  }
#ifndef _WIN32
  // The rename itself reaches the disk with the directory.
  const int dirFd = ::open(Directory(final_).c_str(), O_RDONLY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
#endif
  committed_ = true;
  temp_.clear();
  ClearPending();
  return true;
}

void AtomicFile::Discard() {
  CloseFd();
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    temp_.clear();
  }
  ClearPending();
}

}  // namespace vxcli
