// Work in a process of its own: the module's render preparation cannot be
// interrupted (the platform has no break query, and a huge band count keeps
// it busy for a minute and more), so the server hands such work to a child
// process, which it kills as soon as nobody waits for the answer. The child
// is the server's own program started with kWorkerArgument: it reads one job
// on its standard input, answers one Reply on its standard output and ends.
//
// On the wire, after the job: one line of JSON (status, type, filename,
// renderMs, size), then size bytes of body.
#ifndef VELORIX_TOOLS_SERVE_WORKER_H
#define VELORIX_TOOLS_SERVE_WORKER_H

#include <cstddef>
#include <functional>
#include <string>

#include "serve/api.h"

namespace vxserve {

// argv[1] of a worker; argv[2] is the server's process id.
constexpr const char* kWorkerArgument = "--serve-worker";

// The largest job a worker reads.
constexpr size_t kMaxWorkerJobBytes = size_t{16} << 20;

struct WorkerResult {
  enum class Outcome { kDone, kCancelled, kFailed };
  Outcome outcome = Outcome::kFailed;
  Reply reply;        // kDone: the worker's answer, its body in memory or in a file
  std::string error;  // kFailed: why
};

// Starts program as a worker, hands it job and waits for its Reply, asking
// stillWanted every few milliseconds; once that answers false the worker is
// killed and the result is kCancelled. A body beyond memoryLimit bytes goes
// to a temporary file. Never throws.
WorkerResult RunWorker(const std::string& program, const std::string& job,
                       const std::function<bool()>& stillWanted, size_t memoryLimit);

// The worker's side, in main: reads the job from standard input, answers
// run(job) on standard output, and returns the exit status. Ends with the
// server (serverPid): a worker whose server has gone has nobody to answer.
int WorkerMain(const char* serverPid, const std::function<Reply(const std::string&)>& run);

}  // namespace vxserve

#endif
