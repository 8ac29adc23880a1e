// Where a render's file goes on its way to the client: in memory while it is
// small, in an unlinked temporary file once it grows past a limit, so that
// the server's memory does not grow with the size or the number of the
// downloads. The bytes are the same either way.
#ifndef VELORIX_TOOLS_SERVE_SPILL_SINK_H
#define VELORIX_TOOLS_SERVE_SPILL_SINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/byte_sink.h"

namespace vxserve {

// A finished body in a file of its own, deleted when the last owner goes.
class FileBody {
 public:
  FileBody(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  uint64_t Size() const { return size_; }
  int Descriptor() const { return fd_; }
  // Reads up to n bytes at offset into data; the count read, 0 at the end,
  // -1 on a read error. [thread-safe]
  int64_t ReadAt(uint64_t offset, char* data, size_t n) const;

 private:
  int fd_;
  uint64_t size_;
};

class SpillSink : public vxout::ByteSink {
 public:
  // dir: where the temporary file goes ("" : the system's temporary
  // directory).
  SpillSink(size_t memoryLimit, std::string dir);
  ~SpillSink() override;

  bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) override;

  // After the writers have finished: the bytes, from memory or from the
  // file (then File() holds them and Bytes() is empty).
  bool Spilled() const { return fd_ >= 0; }
  std::string TakeBytes() { return std::move(bytes_); }
  std::shared_ptr<FileBody> TakeFile();

 private:
  bool Spill(std::string* error);

  const size_t memoryLimit_;
  const std::string dir_;
  std::mutex mutex_;
  std::string bytes_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace vxserve

#endif
