/*
 * Collects bytes written at any offset, in a string until a write would end past the memory limit,
 * and from then on in an unlinked temporary file. WriteAt makes the switch through Spill, under
 * the mutex that keeps concurrent writers apart. TakeFile then hands the descriptor to a FileBody,
 * which reads by position and closes it; it takes no lock, so it must come after the last write.
 */
#include "serve/spill_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vxserve {

namespace {

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// An unlinked file in dir: nothing is left behind when the process dies.
int OpenTemporary(const std::string& dir, std::string* error) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Also reached when the O_TMPFILE open fails. mkstemp fills in the X's in place, so unlink gets
  // the real name.
  std::string path = dir + "/velorix-body-XXXXXX";
  const int named = ::mkstemp(path.data());
  if (named < 0) {
    *error = SystemError(("cannot create a temporary file in " + dir).c_str());
    return -1;
  }
  ::unlink(path.c_str());
  ::fcntl(named, F_SETFD, FD_CLOEXEC);
  return named;
}

bool WriteAll(int fd, uint64_t offset, const char* data, size_t n, std::string* error) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = SystemError("cannot write the temporary file");
      return false;
    }
    // A short write continues: 10 of 30 bytes written at 100 leave 20 for 110.
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

}  // namespace

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FileBody::ReadAt(uint64_t offset, char* data, size_t n) const {
  if (offset >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  for (;;) {
    const ssize_t r = ::pread(fd_, data, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

SpillSink::SpillSink(size_t memoryLimit, std::string dir)
    : memoryLimit_(memoryLimit), dir_(std::move(dir)) {}

SpillSink::~SpillSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillSink::Spill(std::string* error) {
  std::string dir = dir_;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
  }
  fd_ = OpenTemporary(dir, error);
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, 0, bytes_.data(), bytes_.size(), error)) return false;
  // Swapping releases the buffer, which clear() could keep allocated.
  std::string().swap(bytes_);
  return true;
}

bool SpillSink::WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t end = offset + n;
  // With a limit of 100, a write ending at 100 stays in memory; one ending at 101 spills first.
  if (fd_ < 0 && end > memoryLimit_ && !Spill(error)) return false;
  size_ = std::max(size_, end);
  if (fd_ >= 0) return WriteAll(fd_, offset, static_cast<const char*>(data), n, error);
  // Resizing fills gaps with zeros, as reading a file's hole does.
  if (bytes_.size() < end) bytes_.resize(static_cast<size_t>(end));
  std::memcpy(&bytes_[static_cast<size_t>(offset)], data, n);
  return true;
}

std::shared_ptr<FileBody> SpillSink::TakeFile() {
  if (fd_ < 0) return nullptr;
  auto file = std::make_shared<FileBody>(fd_, size_);
  // The FileBody owns the descriptor now; the destructor must not close it again.
  fd_ = -1;
  return file;
}

}  // namespace vxserve
