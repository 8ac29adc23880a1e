#include "serve/worker.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "serve/spill_sink.h"
#include "serve/value_json.h"

extern char** environ;

namespace vxserve {

namespace {

// How often a wait for the worker asks whether the answer is still wanted.
constexpr int kAskEveryMs = 10;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kChunkBytes = 256 * 1024;

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The child process: killed and reaped unless it has been reaped already.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }
  void Set(pid_t pid) { pid_ = pid; }
  // Waits for the child's end; its wait status.
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  std::string EndedEarly() {
    const int status = Reap();
    if (WIFSIGNALED(status)) {
      return "the worker ended early (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return "the worker ended early (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  }

 private:
  pid_t pid_ = -1;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

enum class Wait { kReady, kUnwanted, kFailed };

// Waits until fd is ready for events, asking stillWanted in between.
Wait WaitFor(int fd, short events, const std::function<bool()>& stillWanted) {
  for (;;) {
    if (stillWanted && !stillWanted()) return Wait::kUnwanted;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, kAskEveryMs);
    if (n < 0 && errno != EINTR) return Wait::kFailed;
    if (n > 0) return Wait::kReady;
  }
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Every descriptor above the standard three: the server's sockets are not
// the worker's to hold open.
void CloseInherited() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  for (const int fd : fds) ::close(fd);
}

WorkerResult Run(const std::string& program, const std::string& job,
                 const std::function<bool()>& stillWanted, size_t memoryLimit) {
  WorkerResult result;
  auto failed = [&result](std::string why) {
    result.outcome = WorkerResult::Outcome::kFailed;
    result.error = std::move(why);
    return result;
  };
  auto unwanted = [&result]() {
    result.outcome = WorkerResult::Outcome::kCancelled;
    return result;
  };
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return failed(Errno("cannot start a worker: socketpair"));
  }
  Descriptor ours(pair[0]), theirs(pair[1]);

  // The worker's standard input and output are its end of the pair; it
  // starts with every signal at its default and none blocked (the server
  // blocks its stop signals for the thread that waits for them).
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 1);
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string serverPid = std::to_string(::getpid());
  // Named for ps; the file run is program.
  std::vector<char*> argv = {const_cast<char*>("velorix-serve"), const_cast<char*>(kWorkerArgument),
                             const_cast<char*>(serverPid.c_str()), nullptr};
  Child child;
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  theirs.Close();
  if (spawned != 0) {
    return failed("cannot start a worker (" + program + "): " + std::strerror(spawned));
  }
  child.Set(pid);

  // Waits for the socket; false once result holds the answer instead.
  auto ready = [&](short events) {
    switch (WaitFor(ours.Get(), events, stillWanted)) {
      case Wait::kUnwanted:
        unwanted();
        return false;
      case Wait::kFailed:
        failed(Errno("worker: poll"));
        return false;
      case Wait::kReady:
        break;
    }
    return true;
  };

  // The job, then the end of the job.
  for (size_t sent = 0; sent < job.size();) {
    if (!ready(POLLOUT)) return result;
    const ssize_t n = ::send(ours.Get(), job.data() + sent, job.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A worker that no longer reads may still have said why: read on.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(ours.Get(), SHUT_WR);

  // The answer's header line, then its body.
  std::string header;
  std::vector<char> chunk(kChunkBytes);
  SpillSink sink(memoryLimit, "");
  uint64_t size = 0, received = 0;
  bool haveHeader = false;
  Json head;
  for (;;) {
    if (haveHeader && received == size) break;
    if (!ready(POLLIN)) return result;
    const ssize_t n = ::recv(ours.Get(), chunk.data(), chunk.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return failed(child.EndedEarly());
    const char* data = chunk.data();
    size_t left = static_cast<size_t>(n);
    if (!haveHeader) {
      const char* end = static_cast<const char*>(std::memchr(data, '\n', left));
      const size_t take = end ? static_cast<size_t>(end - data) : left;
      header.append(data, take);
      if (header.size() > kMaxHeaderBytes) return failed("the worker's answer has no header");
      if (!end) continue;
      data += take + 1;
      left -= take + 1;
      head = Json::parse(header, nullptr, false);
      if (head.is_discarded() || !head.is_object() || !head.contains("size") ||
          !head["size"].is_number_unsigned() || !head.contains("status") ||
          !head["status"].is_number_integer()) {
        return failed("the worker's answer has no header");
      }
      size = head["size"].get<uint64_t>();
      haveHeader = true;
    }
    if (left > size - received) return failed("the worker's answer is longer than it says");
    std::string error;
    if (left > 0 && !sink.WriteAt(received, data, left, &error)) return failed(error);
    received += left;
  }
  // The whole answer is here: the worker's own ending (freeing what the
  // preparation holds) is not worth waiting for; the child's destructor
  // kills and reaps it.

  auto text = [&head](const char* key) {
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  result.outcome = WorkerResult::Outcome::kDone;
  result.reply.status = head["status"].get<int>();
  result.reply.type = text("type");
  result.reply.filename = text("filename");
  result.reply.renderMs = text("renderMs");
  if (sink.Spilled()) {
    result.reply.file = sink.TakeFile();
  } else {
    result.reply.body = sink.TakeBytes();
  }
  return result;
}

}  // namespace

WorkerResult RunWorker(const std::string& program, const std::string& job,
                       const std::function<bool()>& stillWanted, size_t memoryLimit) {
  try {
    return Run(program, job, stillWanted, memoryLimit);
  } catch (const std::exception& e) {
    WorkerResult result;
    result.error = std::string("worker: ") + e.what();
    return result;
  }
}

int WorkerMain(const char* serverPid, const std::function<Reply(const std::string&)>& run) {
  // Killed with the server; a server that went before this line leaves
  // the worker to a new parent, and it ends at once.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!serverPid || std::to_string(::getppid()) != serverPid) return 1;
  CloseInherited();

  std::string job;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    job.append(buffer, static_cast<size_t>(n));
    if (job.size() > kMaxWorkerJobBytes) return 1;
  }

  Reply reply;
  try {
    reply = run(job);
  } catch (const std::exception&) {
    return 1;
  }
  const uint64_t size = reply.file ? reply.file->Size() : reply.body.size();
  const Json head = {{"status", reply.status},
                     {"type", reply.type},
                     {"filename", reply.filename},
                     {"renderMs", reply.renderMs},
                     {"size", size}};
  const std::string line = head.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!WriteAll(1, line.data(), line.size())) return 1;
  if (!reply.file) return WriteAll(1, reply.body.data(), reply.body.size()) ? 0 : 1;
  std::vector<char> chunk(kChunkBytes);
  for (uint64_t offset = 0; offset < size;) {
    const int64_t n = reply.file->ReadAt(offset, chunk.data(), chunk.size());
    if (n <= 0) return 1;
    if (!WriteAll(1, chunk.data(), static_cast<size_t>(n))) return 1;
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace vxserve
