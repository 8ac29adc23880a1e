// Running a command's work where the tool can abandon it. The module's
// render preparation cannot be interrupted from inside (a huge band count
// keeps it busy for many seconds), so the work runs on a worker thread and
// the main thread waits for it or for a signal. After a signal the work gets
// a short grace to stop by itself (the renderer stops between strips and
// discards its file); when it does not, the tool removes the pending
// temporary file and ends at once with 128 + the signal's number.
#ifndef VELORIX_TOOLS_ABANDON_H
#define VELORIX_TOOLS_ABANDON_H

#include <atomic>
#include <chrono>
#include <functional>

namespace vxtool {

// How long the work may go on after a signal before it is abandoned.
constexpr std::chrono::milliseconds kAbandonGrace{100};

// Removes the pending temporary file (vxcli::PendingTempPath) and ends the
// process with 128 + sig at once. Async-signal-safe.
[[noreturn]] void AbandonNow(int sig);

// Installs handler for every signal that ends the tool and that it can
// clean up after: SIGINT, SIGTERM and, where the platform has them, SIGHUP,
// SIGPIPE, SIGALRM, SIGXCPU and SIGXFSZ. A SIGPIPE from a write to a closed
// pipe thus does not end the tool: the write fails with EPIPE, which the
// writer reports (exit 1). A signal that was ignored when the tool started
// stays ignored.
void InstallStopSignals(void (*handler)(int));

// Makes std::terminate (an exception nothing catches, a thread that cannot
// be joined) remove the pending temporary file before the process aborts.
void InstallTerminateCleanup();

// Runs work on a worker thread and answers its status. signal is the number
// of the first signal received (0: none yet), set by the handler. After a
// signal, work that returns within grace keeps its own status, except that
// a success becomes 128 + the signal; work that does not is abandoned as
// above (the process ends here). When no thread can be started, work runs
// on the calling thread. An exception that leaves work is rethrown here.
// The worker and the threads it starts block SIGINT, SIGTERM, SIGHUP,
// SIGALRM and SIGXCPU, so that those reach the calling thread alone. On
// Linux the calling thread blocks the ones that have a handler too and
// takes them synchronously (a signalfd beside an eventfd the worker signals
// at its end), running each one's handler itself; elsewhere they are
// delivered to it and polled.
// While *unstoppable is true (may be null) the work is in a step that cannot
// stop by itself (the module's render preparation), and a signal abandons
// it without the grace.
int RunAbandonable(const std::function<int()>& work, const std::atomic<int>& signal,
                   std::chrono::milliseconds grace = kAbandonGrace,
                   const std::atomic<bool>* unstoppable = nullptr);

}  // namespace vxtool

#endif
