// Spawn attributes that start a program with the signals that end it at
// their default disposition, as a terminal starts it: a test run from a
// background job without job control inherits SIGINT and SIGQUIT ignored,
// and a program leaves a signal ignored at its start ignored.
#ifndef VELORIX_TESTS_SUPPORT_SPAWN_SIGNALS_H
#define VELORIX_TESTS_SUPPORT_SPAWN_SIGNALS_H

#include <signal.h>
#include <spawn.h>

namespace vxtest {

class DefaultSignalsAttr {
 public:
  DefaultSignalsAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ}) {
      sigaddset(&signals, sig);
    }
    posix_spawnattr_setsigdefault(&attr_, &signals);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  DefaultSignalsAttr(const DefaultSignalsAttr&) = delete;
  DefaultSignalsAttr& operator=(const DefaultSignalsAttr&) = delete;
  ~DefaultSignalsAttr() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* Get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace vxtest

#endif
