// Runs a piece of a test as an ordinary user, so that permission checks can
// fail as they would for one even when the suite runs as root (as CI does).
#ifndef VELORIX_TESTS_SUPPORT_UNPRIVILEGED_H
#define VELORIX_TESTS_SUPPORT_UNPRIVILEGED_H

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vxtest {

// The user that root's cases run as: nobody.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// The uid that RunUnprivileged's body runs as.
inline uid_t UnprivilegedUid() {
  return ::geteuid() == 0 ? kUnprivilegedUid : ::geteuid();
}

// Hands path to the user that RunUnprivileged runs as (a no-op unless
// root), so that its own mode bits decide what that user may do.
inline void GiveToUnprivileged(const std::string& path) {
  if (::geteuid() == 0) {
    if (::chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) return;
  }
}

// Runs body in a child process, as nobody when the caller is root (else as
// the caller), and answers its result (0 to 255), or -1 when the child could
// not be started or could not drop its privileges. body must not use
// GoogleTest assertions (they would report in the child): it answers a code.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 ||
          ::setuid(kUnprivilegedUid) != 0 || ::geteuid() == 0) {
        ::_exit(255);
      }
    }
    ::_exit(body() & 0xff);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

// Copies of the build's files in a fresh directory under the temporary
// directory, which every user may read and run: a program that
// RunUnprivileged's body starts must lie where that user can reach it, and
// the build tree may not (a clone under /root, mode 700, or one made with
// umask 077). Removed with everything in it when the object goes.
class ReachableCopies {
 public:
  explicit ReachableCopies(const std::string& tempDir) {
    static int count = 0;
    dir_ = tempDir + "/velorix-reachable-" + std::to_string(::getpid()) + "-" +
           std::to_string(count++);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    ok_ = !ec && ::chmod(dir_.c_str(), 0755) == 0;
  }
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;
  ~ReachableCopies() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Copies path (a file, or a directory with everything in it) into the
  // directory; answers the copy's path, or "" when the copy failed.
  std::string Add(const std::string& path) {
    namespace fs = std::filesystem;
    std::string name = fs::path(path).filename().string();
    if (name.empty()) name = fs::path(path).parent_path().filename().string();
    const fs::path copy = fs::path(dir_) / name;
    std::error_code ec;
    fs::copy(path, copy, fs::copy_options::recursive, ec);
    if (!ok_ || ec || !OpenToAll(copy)) return "";
    if (!fs::is_directory(copy)) return copy.string();
    for (fs::recursive_directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec)) {
      if (!OpenToAll(it->path())) return "";
    }
    return ec ? "" : copy.string();
  }

 private:
  // Directories and programs 0755, other files 0644.
  static bool OpenToAll(const std::filesystem::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    const mode_t mode = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644;
    return ::chmod(p.c_str(), mode) == 0;
  }

  std::string dir_;
  bool ok_ = false;
};

}  // namespace vxtest

#endif  // !_WIN32
#endif
