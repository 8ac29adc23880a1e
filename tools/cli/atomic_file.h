// A file that appears whole or not at all: written under a temporary name
// beside its target and renamed over it at the end.
#ifndef VELORIX_TOOLS_CLI_ATOMIC_FILE_H
#define VELORIX_TOOLS_CLI_ATOMIC_FILE_H

#include <string>

namespace vxcli {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();

  // Creates an empty, new temporary file in target's directory, which also
  // proves that the directory exists and can be written. False with *error
  // (naming target) otherwise; then nothing was created.
  bool Open(const std::string& target, std::string* error);

  // Where the contents go before Commit; empty before Open.
  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }

  // Renames the temporary file over the target, replacing any file there.
  bool Commit(std::string* error);

  // Removes the temporary file now (idempotent).
  void Discard();

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// The temporary path of the file being written, kept in a static buffer that
// a signal handler may read (empty when none). Set by AtomicFile::Open,
// cleared by Commit and Discard.
const char* PendingTempPath();

}  // namespace vxcli

#endif
