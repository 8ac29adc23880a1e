#include "stdout_writer.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vxcli {

namespace {

// One write call: the count written, or -1 with errno.
long long WriteSome(int fd, const char* data, size_t size) {
#ifdef _WIN32
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
#else
  return ::write(fd, data, size);
#endif
}

int CloseFd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

}  // namespace

OutputWriter::OutputWriter(int fd, size_t bufferSize)
    : fd_(fd), capacity_(bufferSize > 0 ? bufferSize : 1) {
  buffer_.reserve(capacity_);
}

OutputWriter::~OutputWriter() {
  if (!closed_) Flush();
}

bool OutputWriter::WriteOut(const char* data, size_t size) {
  while (size > 0 && error_.empty()) {
    const long long n = WriteSome(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing and reports no error would loop for ever.
      error_ = n < 0 ? std::strerror(errno) : "nothing was written";
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return error_.empty();
}

bool OutputWriter::Write(const char* data, size_t size) {
  if (!error_.empty()) return false;
  if (closed_) {
    error_ = "written after close";
    return false;
  }
  if (buffer_.size() + size > capacity_) {
    if (!Flush()) return false;
    if (size >= capacity_) return WriteOut(data, size);
  }
  buffer_.append(data, size);
  return true;
}

bool OutputWriter::Flush() {
  if (!error_.empty()) return false;
  const bool ok = WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool OutputWriter::Close() {
  if (closed_) return error_.empty();
  Flush();
  closed_ = true;
  buffer_.clear();
  // Closed even after a failed write, so that nothing retries it at exit.
  if (CloseFd(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
  return error_.empty();
}

OutputWriter& Stdout() {
  static OutputWriter writer(1);
  return writer;
}

}  // namespace vxcli
