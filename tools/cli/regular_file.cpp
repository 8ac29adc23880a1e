/*
 * Opens a path without waiting, checks the kind of the opened descriptor, and only then wraps it
 * in a stdio stream. Each failing step fills in the caller's failure record and returns null, with
 * the descriptor closed if one was opened.
 */
#include "regular_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vxcli {

namespace {

// The type bits are one field, so they are compared whole: on Linux a block device (060000) also
// contains the directory bit (040000).
std::string KindName(unsigned mode) {
#ifdef S_IFIFO
  if ((mode & S_IFMT) == S_IFIFO) return "a FIFO";
#endif
  if ((mode & S_IFMT) == S_IFCHR) return "a character device";
#ifdef S_IFBLK
  if ((mode & S_IFMT) == S_IFBLK) return "a block device";
#endif
  if ((mode & S_IFMT) == S_IFDIR) return "a directory";
#ifdef S_IFSOCK
  if ((mode & S_IFMT) == S_IFSOCK) return "a socket";
#endif
  return "not a plain file";
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, OpenFailure* failure) {
#ifdef _WIN32
  // Windows opens no FIFO by path; the kind is checked all the same.
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) {
    // ENOTDIR means a parent component of the path is not a directory, so the file cannot exist
    // either.
    failure->missing = errno == ENOENT || errno == ENOTDIR;
    failure->why = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // Asking the descriptor, not the path, describes the very file that will be read, even if the
  // path is replaced meanwhile.
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || (info.st_mode & S_IFMT) != S_IFREG) {
    failure->missing = false;
    failure->why =
        known ? "not a regular file (" + KindName(static_cast<unsigned>(info.st_mode)) + ")"
              : std::string(std::strerror(errno));
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    return nullptr;
  }
#ifdef _WIN32
  std::FILE* f = _fdopen(fd, "rb");
#else
  // Reads of a regular file never block; the flag only kept the open from it.
  const int flags = ::fcntl(fd, F_GETFL);
  // A failed F_GETFL gives -1, which must not be written back as flags.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
#endif
  // On success the stream owns the descriptor and fclose releases it; on failure it is still ours.
  // The reason is copied before closing, which may change errno.
  if (!f) {
    failure->missing = false;
    failure->why = std::strerror(errno);
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
  }
  return f;
}

}  // namespace vxcli
