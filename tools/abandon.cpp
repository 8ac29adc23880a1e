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
// thread in the middle of the work, and a runtime that defers a handler to
// the receiving thread's next library call (ThreadSanitizer's) cannot hold
// it on a thread that is about to end. SIGPIPE and SIGXFSZ stay open: a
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

int RunAbandonable(const std::function<int()>& work, const std::atomic<int>& signal,
                   std::chrono::milliseconds grace) {
  auto outcome = std::make_shared<Outcome>();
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
      });
    } catch (const std::system_error&) {
    }
  }
  // No thread to spare: the work runs here, with this thread's own signal
  // mask, unabandonable.
  if (!worker.joinable()) return work();

  // The handler cannot notify a condition variable; the signal is polled.
  constexpr std::chrono::milliseconds kPoll{10};
  std::unique_lock<std::mutex> lock(outcome->mutex);
  while (!outcome->finished && signal.load() == 0) outcome->done.wait_for(lock, kPoll);
  if (!outcome->finished) {
    outcome->done.wait_for(lock, grace, [&] { return outcome->finished; });
    if (!outcome->finished) AbandonNow(signal.load());
  }
  const int status = outcome->status;
  const std::exception_ptr exception = outcome->exception;
  lock.unlock();
  worker.join();
  if (exception) std::rethrow_exception(exception);
  const int sig = signal.load();
  return sig > 0 && status == 0 ? 128 + sig : status;
}

}  // namespace vxtool
