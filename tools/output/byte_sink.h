// Where an encoder's bytes go: a file descriptor or a buffer in memory. Every
// write names its offset, so that rows finished out of order land where they
// belong and OpenEXR can go back to its offset table; the bytes that end up
// in a file and in a buffer are the same.
#ifndef VELORIX_TOOLS_OUTPUT_BYTE_SINK_H
#define VELORIX_TOOLS_OUTPUT_BYTE_SINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vxout {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes n bytes at offset, growing the output as needed (a gap reads as
  // zeros). Safe to call from several threads for disjoint ranges. False
  // with *error naming the system's reason.
  virtual bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) = 0;
};

// Writes through a descriptor it does not own (positioned writes; the
// descriptor's own offset is not used on POSIX systems). On Linux, every
// kWritebackBytes written start the disk on what is written so far, so
// that the sync that ends a large file waits for its last part only.
class FdSink : public ByteSink {
 public:
  static constexpr uint64_t kWritebackBytes = uint64_t{8} << 20;

  explicit FdSink(int fd) : fd_(fd) {}
  bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) override;

 private:
  void StartWriteback(size_t written);

  int fd_;
  std::atomic<uint64_t> sinceWriteback_{0};
#ifdef _WIN32
  std::mutex mutex_;  // seek + write is one step
#endif
};

// Collects the bytes in memory.
class MemorySink : public ByteSink {
 public:
  bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* error) override;
  // The bytes so far; not while writers run.
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  std::vector<unsigned char> Take() { return std::move(bytes_); }

 private:
  std::mutex mutex_;
  std::vector<unsigned char> bytes_;
};

// A sink that appends: a cursor over another sink.
class Appender {
 public:
  explicit Appender(ByteSink& sink, uint64_t start = 0) : sink_(sink), offset_(start) {}
  bool Write(const void* data, size_t n, std::string* error) {
    if (!sink_.WriteAt(offset_, data, n, error)) return false;
    offset_ += n;
    return true;
  }
  uint64_t Offset() const { return offset_; }
  void Seek(uint64_t offset) { offset_ = offset; }

 private:
  ByteSink& sink_;
  uint64_t offset_;
};

}  // namespace vxout

#endif
