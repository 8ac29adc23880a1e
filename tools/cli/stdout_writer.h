// Buffered output to a file descriptor (the tool's standard output) that
// checks every write: the first failure is kept with the system's reason,
// and everything after it is dropped, so that a command can stop and exit
// with that reason instead of reporting success for output that was lost.
#ifndef VELORIX_TOOLS_CLI_STDOUT_WRITER_H
#define VELORIX_TOOLS_CLI_STDOUT_WRITER_H

#include <string>

namespace vxcli {

class OutputWriter {
 public:
  // Writes to fd, which the writer closes in Close().
  explicit OutputWriter(int fd, size_t bufferSize = 64 * 1024);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  // Writes out what is buffered; the descriptor stays open.
  ~OutputWriter();

  // Appends text, writing the buffer out whenever it fills. False once any
  // write has failed.
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  bool Write(const char* data, size_t size);
  // Writes out everything buffered. False once any write has failed.
  bool Flush();
  // Flush, then close the descriptor (whose error also counts: a file
  // system may report a failed write only then). Idempotent.
  bool Close();

  bool Failed() const { return !error_.empty(); }
  // The system's reason for the first failure, or empty.
  const std::string& Error() const { return error_; }

 private:
  bool WriteOut(const char* data, size_t size);

  int fd_;
  bool closed_ = false;
  std::string buffer_;
  size_t capacity_;
  std::string error_;
};

// The tool's standard output (descriptor 1). Nothing else may write there:
// stdio's stdout would interleave and hide its own failures.
OutputWriter& Stdout();

}  // namespace vxcli

#endif
