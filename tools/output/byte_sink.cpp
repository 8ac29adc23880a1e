/*
 * Two sinks put bytes at the offsets their callers name. The descriptor sink loops until the
 * system has taken the whole range, and on Linux counts what it wrote to start the disk early. The
 * memory sink grows a vector under its mutex.
 */
#include "byte_sink.h"

#include <cerrno>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vxout {

void FdSink::StartWriteback(size_t written) {
#ifdef __linux__
  const uint64_t pending = sinceWriteback_.fetch_add(written) + written;
  // Several threads can see the count pass the limit, but exchange hands it to one: with 9 MiB
  // counted, the first gets 9 MiB and goes on, the next gets about 0 and returns.
  if (pending < kWritebackBytes || sinceWriteback_.exchange(0) < kWritebackBytes) return;
  // Asynchronous: the pages go to the disk while the render goes on. A
  // failure here changes nothing; the sync before the commit reports it.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)written;
#endif
}

bool FdSink::WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) {
  const char* p = static_cast<const char*>(data);
#ifdef _WIN32
  std::lock_guard<std::mutex> lock(mutex_);
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    *error = std::strerror(errno);
    return false;
  }
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int written = _write(fd_, p, chunk);
    if (written <= 0) {
      *error = written < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    p += written;
    n -= static_cast<size_t>(written);
  }
  return true;
#else
  while (n > 0) {
    const size_t chunk = n > (size_t{1} << 30) ? (size_t{1} << 30) : n;
    const ssize_t written = ::pwrite(fd_, p, chunk, static_cast<off_t>(offset));
    if (written < 0) {
      // Interrupted before any byte went out, so the same chunk is tried again with p, n and
      // offset unchanged.
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    if (written == 0) {
      *error = std::strerror(ENOSPC);
      return false;
    }
    p += written;
    n -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
    StartWriteback(static_cast<size_t>(written));
  }
  return true;
#endif
}

bool MemorySink::WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sum can wrap: offset 2^64 - 4 with n = 8 gives end = 4, which the first test below
  // catches.
  const uint64_t end = offset + n;
  if (end < offset || end > bytes_.max_size()) {
    *error = "the image does not fit in memory";
    return false;
  }
  try {
    if (bytes_.size() < end) bytes_.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  if (n > 0) std::memcpy(bytes_.data() + offset, data, n);
  return true;
}

}  // namespace vxout
