// A file that appears whole or not at all: written under a temporary name
// beside its target, through the descriptor that created it, synced, and
// renamed over the target at the end.
//
// Rules (POSIX; Windows keeps the simpler rename):
// - The temporary file is created with O_EXCL and written only through the
//   descriptor that creation returned (Fd()); it is never reopened by name.
// - An existing target must be a regular file that the user may write; its
//   permission bits carry over to the new file. A target that is a symlink
//   is written through: the file replaced is the one the link names (in that
//   file's directory), and the link stays. A link to nothing is refused.
// - In a sticky directory (such as /tmp) a target owned by another user,
//   which the rename could not replace, is refused at Open.
// - Only '/' separates directories on POSIX systems; a backslash is an
//   ordinary character of a name.
// - The temporary name is ".NAME.tmp-PID-N", NAME cut short when the whole
//   would exceed 255 bytes. Open removes such files of the same NAME that
//   this user owns and whose process is gone (left by a killed run).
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

  // Checks the target as above and creates an empty, new temporary file in
  // its directory. False with *error (naming target and the reason)
  // otherwise; then nothing was created.
  bool Open(const std::string& target, std::string* error);

  // The temporary file's descriptor, open for writing; -1 before Open.
  int Fd() const { return fd_; }
  // Where the contents go before Commit; empty before Open.
  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }
  // The file that Commit replaces: the target, or the file a symlinked
  // target names.
  const std::string& FinalPath() const { return final_; }

  // Syncs and closes the temporary file and renames it over the final
  // path. On failure the temporary file is removed and the target is
  // untouched; *error names the system's reason.
  bool Commit(std::string* error);

  // Removes the temporary file now (idempotent).
  void Discard();

 private:
  void CloseFd();

  std::string target_;
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// The temporary path of the file being written, which a signal handler or
// another thread may read (empty when none): published whole by one atomic
// store. Set by AtomicFile::Open, cleared by Commit and Discard.
const char* PendingTempPath();

// The temporary file name that AtomicFile uses for base in process pid,
// attempt n: at most 255 bytes.
std::string TempFileName(const std::string& base, long pid, unsigned n);

}  // namespace vxcli

#endif
