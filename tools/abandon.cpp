#include "abandon.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/atomic_file.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define VX_UNLINK _unlink
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#define VX_UNLINK unlink
#endif
#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#endif

namespace vxtool {

namespace {

// Whichever thread ends the process removes the temporary file the worker
// made; the path is published whole (see vxcli::PendingTempPath).
void RemovePendingTempFile() {
  const char* pending = vxcli::PendingTempPath();
  if (pending[0] != '\0') VX_UNLINK(pending);
}

std::terminate_handler g_previousTerminate = nullptr;

[[noreturn]] void TerminateCleanly() {
  RemovePendingTempFile();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

// What the worker hands back; shared so that an abandoned worker never
// touches freed state while the process ends.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::exception_ptr exception;
  int doneFd = -1;  // an eventfd the worker also signals, when the waiter polls one
};

}  // namespace

void AbandonNow(int sig) {
  RemovePendingTempFile();
  _exit(128 + sig);
}

namespace {

// A signal the tool was started with ignored (nohup's SIGHUP, a shell's
// "trap '' XFSZ") stays ignored, as every program leaves it.
void Catch(int sig, void (*handler)(int)) {
  if (std::signal(sig, handler) == SIG_IGN) std::signal(sig, SIG_IGN);
}

#ifndef _WIN32
// Blocks, on this thread and for the object's lifetime, the stop signals
// that come from outside the process (a terminal, kill, a CPU limit), so
// that the threads started meanwhile inherit the block and the kernel hands
// those signals to the waiting thread alone: the handler never runs on a
// thread in the middle of the work. SIGPIPE and SIGXFSZ stay open: a
// thread's own failed write raises them on that thread.
class BlockOutsideStopSignals {
 public:
  BlockOutsideStopSignals() {
    sigset_t outside;
    sigemptyset(&outside);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXCPU}) sigaddset(&outside, sig);
    blocked_ = pthread_sigmask(SIG_BLOCK, &outside, &previous_) == 0;
  }
  BlockOutsideStopSignals(const BlockOutsideStopSignals&) = delete;
  BlockOutsideStopSignals& operator=(const BlockOutsideStopSignals&) = delete;
  ~BlockOutsideStopSignals() {
    if (blocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
  bool blocked_ = false;
};
#else
// Windows delivers console signals on a thread of their own.
class BlockOutsideStopSignals {
 public:
  BlockOutsideStopSignals() {}
  ~BlockOutsideStopSignals() {}
};
#endif

}  // namespace

void InstallStopSignals(void (*handler)(int)) {
  Catch(SIGINT, handler);
  Catch(SIGTERM, handler);
#ifdef SIGHUP
  Catch(SIGHUP, handler);
#endif
#ifdef SIGPIPE
  Catch(SIGPIPE, handler);
#endif
#ifdef SIGALRM
  Catch(SIGALRM, handler);
#endif
#ifdef SIGXCPU
  Catch(SIGXCPU, handler);
#endif
#ifdef SIGXFSZ
  Catch(SIGXFSZ, handler);
#endif
}

void InstallTerminateCleanup() {
  g_previousTerminate = std::set_terminate(TerminateCleanly);
}

#ifdef __linux__
namespace {

// The outside stop signals that have a handler now, with their handlers:
// one ignored at the start (or never caught) is left as it is.
struct CaughtSignals {
  sigset_t set;
  void (*handler[NSIG])(int) = {};
  bool any = false;
};

CaughtSignals OutsideSignalsCaught() {
  CaughtSignals caught;
  sigemptyset(&caught.set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXCPU}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) continue;
    sigaddset(&caught.set, sig);
    caught.handler[sig] = current.sa_handler;
    caught.any = true;
  }
  return caught;
}

// Waits on this thread, synchronously, for the work's end or a caught
// outside signal: the signals stay blocked on every thread and are read
// from a signalfd, and each one read runs its handler here, as if it had
// been delivered to this thread. No handler then runs asynchronously, so
// none can be deferred by a runtime that postpones handlers to a later
// library call (ThreadSanitizer does) or land on a thread in the middle of
// the work. The caller has the signals of caught.set blocked; Ok() is
// false when the descriptors cannot be had.
class SignalWait {
 public:
  explicit SignalWait(const CaughtSignals& caught) : caught_(caught) {
    signalFd_ = signalfd(-1, &caught_.set, SFD_CLOEXEC | SFD_NONBLOCK);
    doneFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;
  ~SignalWait() {
    if (signalFd_ >= 0) close(signalFd_);
    if (doneFd_ >= 0) close(doneFd_);
  }
  bool Ok() const { return signalFd_ >= 0 && doneFd_ >= 0; }
  int DoneFd() const { return doneFd_; }

  // Until the work is done (true) or timeoutMs passes (-1: no limit); every
  // signal read meanwhile runs its handler.
  bool Wait(int timeoutMs) {
    pollfd fds[2] = {{doneFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
      // Nothing to read; a failing poll must not spin.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      return false;
    }
    if (fds[1].revents & POLLIN) TakeSignals();
    return (fds[0].revents & POLLIN) != 0;
  }

  // Handles the signals already read-ready, without waiting.
  void TakeSignals() {
    signalfd_siginfo info;
    while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int sig = static_cast<int>(info.ssi_signo);
      if (sig > 0 && sig < NSIG && caught_.handler[sig] != nullptr) caught_.handler[sig](sig);
    }
  }

 private:
  const CaughtSignals& caught_;
  int signalFd_ = -1;
  int doneFd_ = -1;
};

}  // namespace
#endif

int RunAbandonable(const std::function<int()>& work, const std::atomic<int>& signal,
                   std::chrono::milliseconds grace, const std::atomic<bool>* unstoppable) {
  auto graceLeft = [unstoppable](std::chrono::milliseconds left) {
    return unstoppable != nullptr && unstoppable->load() ? std::chrono::milliseconds(0) : left;
  };
  auto outcome = std::make_shared<Outcome>();
#ifdef __linux__
  // The caught outside signals are blocked here before the worker starts,
  // so every thread has them blocked, and this thread reads them.
  const CaughtSignals caught = OutsideSignalsCaught();
  sigset_t previous;
  sigemptyset(&previous);
  const bool blocked = caught.any && pthread_sigmask(SIG_BLOCK, &caught.set, &previous) == 0;
  std::unique_ptr<SignalWait> waiter;
  if (blocked) {
    waiter = std::make_unique<SignalWait>(caught);
    if (waiter->Ok()) {
      outcome->doneFd = waiter->DoneFd();
    } else {
      waiter.reset();
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  }
  // The signals reach this thread again once the wait is over; one that
  // came after the last read (the work had ended) then runs its handler
  // as usual, after the status is settled.
  struct Restore {
    bool active;
    sigset_t mask;
    ~Restore() {
      if (active) pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } restore{waiter != nullptr, previous};
#endif
  std::thread worker;
  {
    // The worker, and every thread it starts, leaves the outside stop
    // signals to this thread.
    const BlockOutsideStopSignals block;
    try {
      worker = std::thread([outcome, &work]() {
        int status = 1;
        std::exception_ptr exception;
        try {
          status = work();
        } catch (...) {
          exception = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->status = status;
        outcome->exception = exception;
        outcome->finished = true;
        outcome->done.notify_all();
#ifdef __linux__
        if (outcome->doneFd >= 0) {
          const uint64_t one = 1;
          ssize_t ignored = write(outcome->doneFd, &one, sizeof one);
          (void)ignored;
        }
#endif
      });
    } catch (const std::system_error&) {
    }
  }
  if (!worker.joinable()) {
    // No thread to spare: the work runs here, with this thread's own signal
    // mask, unabandonable.
#ifdef __linux__
    if (waiter) {
      waiter.reset();
      restore.active = false;
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
#endif
    return work();
  }

#ifdef __linux__
  auto finished = [&] {
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->finished;
  };
  if (waiter) {
    // Polled too: SIGPIPE and SIGXFSZ run their handler on the thread
    // whose write raised them.
    constexpr int kPollMs = 10;
    while (!waiter->Wait(kPollMs) && signal.load() == 0) {
    }
    if (signal.load() != 0 && !finished()) {
      // The grace: the work may stop by itself; a second signal ends the
      // tool at once through its handler.
      const auto deadline = std::chrono::steady_clock::now() + grace;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        {
          // Decided under the lock: the worker cannot end between the
          // look and the abandoning.
          std::lock_guard<std::mutex> lock(outcome->mutex);
          if (outcome->finished) break;
          if (graceLeft(left).count() <= 0) AbandonNow(signal.load());
        }
        // Short waits: the work may enter a step that cannot stop.
        waiter->Wait(static_cast<int>(std::min<int64_t>(left.count(), 10)) + 1);
      }
    }
  } else
#endif
  {
    // The handler cannot notify a condition variable; the signal is polled.
    constexpr std::chrono::milliseconds kPoll{10};
    std::unique_lock<std::mutex> lock(outcome->mutex);
    while (!outcome->finished && signal.load() == 0) outcome->done.wait_for(lock, kPoll);
    if (!outcome->finished) {
      outcome->done.wait_for(lock, graceLeft(grace), [&] { return outcome->finished; });
      if (!outcome->finished) AbandonNow(signal.load());
    }
  }
  worker.join();
  std::unique_lock<std::mutex> lock(outcome->mutex);
  const int status = outcome->status;
  const std::exception_ptr exception = outcome->exception;
  lock.unlock();
  if (exception) std::rethrow_exception(exception);
  const int sig = signal.load();
  return sig > 0 && status == 0 ? 128 + sig : status;
}

}  // namespace vxtool
