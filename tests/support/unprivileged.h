// Runs a piece of a test as an ordinary user, so that permission checks can
// fail as they would for one even when the suite runs as root (as CI does).
#ifndef VELORIX_TESTS_SUPPORT_UNPRIVILEGED_H
#define VELORIX_TESTS_SUPPORT_UNPRIVILEGED_H

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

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

}  // namespace vxtest

#endif  // !_WIN32
#endif
