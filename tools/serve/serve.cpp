#include "serve/serve.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "serve/value_json.h"

extern char** environ;

namespace vxserve {

namespace {

void Say(const std::string& line) {
  std::fprintf(stderr, "velorix-render: %s\n", line.c_str());
}

Query QueryOf(const httplib::Request& req) {
  Query q;
  for (const auto& [key, value] : req.params) q[key] = value;
  return q;
}

void Send(const Reply& r, httplib::Response& res) {
  res.status = r.status;
  if (r.file) {
    // Read back in pieces as the socket takes them; a failed read ends the
    // connection short of the declared length rather than a cut body.
    std::shared_ptr<FileBody> file = r.file;
    res.set_content_provider(static_cast<size_t>(file->Size()), r.type.c_str(),
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               const int64_t n =
                                   file->ReadAt(offset, buffer, std::min(length, sizeof buffer));
                               return n > 0 && sink.write(buffer, static_cast<size_t>(n));
                             });
  } else {
    res.set_content(r.body, r.type.c_str());
  }
  if (!r.filename.empty()) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + r.filename + "\"");
  }
  if (!r.renderMs.empty()) res.set_header("X-Render-Ms", r.renderMs);
}

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the connection a request came on, found among the
// process's descriptors by its two ports; -1 when none matches. It stays
// this connection's while the request's handler runs.
int ConnectionSocket(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT32_MAX) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    const int f = static_cast<int>(fd);
    if (getsockname(f, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
        getpeername(f, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
        PortOf(local) == req.local_port && PortOf(peer) == req.remote_port) {
      found = f;
      break;
    }
  }
  closedir(dir);
  return found;
}

// False once the client has closed its end of the connection.
bool ClientStillThere(int fd) {
  if (fd < 0) return true;
  pollfd p{};
  p.fd = fd;
#ifdef POLLRDHUP
  p.events = POLLRDHUP;
#endif
  if (poll(&p, 1, 0) <= 0) return true;
  return (p.revents & (POLLHUP | POLLERR
#ifdef POLLRDHUP
                       | POLLRDHUP
#endif
                       )) == 0;
}

// Opens url in the desktop's browser; false when xdg-open cannot start.
bool OpenBrowser(const std::string& url) {
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    return false;
  }
  // Reaped on a thread of its own: xdg-open may wait for the browser.
  std::thread([pid]() {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

ServeOptions OptionsFrom(const vxcli::CommandLine& cl, const std::string& defaultPluginDir) {
  ServeOptions o;
  o.api.pluginDirGiven = !cl.pluginDir.empty();
  o.api.pluginDir = o.api.pluginDirGiven ? cl.pluginDir : defaultPluginDir;
  o.api.engine = cl.engine;
  o.api.placement = cl.placement;
  o.api.threads = cl.threads;
  o.api.edits = cl.edits;
  o.api.downloadWidth = cl.width;
  o.api.downloadHeight = cl.height;
  o.api.downloadDepth = cl.depth;
  o.bind = cl.serveBind;
  o.bindGiven = cl.serveBindGiven;
  o.port = cl.servePort;
  o.open = cl.serveOpen;
  return o;
}

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::vector<std::string> AllowedHosts(const std::string& bind, int port) {
  const std::string p = ":" + std::to_string(port);
  const bool v6 = bind.find(':') != std::string::npos;
  std::vector<std::string> hosts = {(v6 ? "[" + bind + "]" : bind) + p};
  if (IsLoopback(bind)) {
    for (const char* other : {"127.0.0.1", "localhost", "[::1]"}) {
      if (other + p != hosts.front()) hosts.push_back(other + p);
    }
  }
  return hosts;
}

bool SameOrigin(const std::vector<std::string>& allowed, const std::string& host,
                const std::string& origin, bool hasOrigin) {
  bool hostOk = false, originOk = !hasOrigin;
  for (const std::string& a : allowed) {
    hostOk = hostOk || host == a;
    originOk = originOk || origin == "http://" + a;
  }
  return hostOk && originOk;
}

std::string RefusedSender(const std::vector<std::string>& allowed, const RequestSender& sender) {
  if (!SameOrigin(allowed, sender.host, sender.origin, sender.hasOrigin)) {
    return "Host or Origin is not this server's origin";
  }
  // An <img> or <script> on another site's page sends no Origin, but a
  // browser names the kind of sender, and usually the page.
  if (sender.hasSecFetchSite &&
      (sender.secFetchSite == "cross-site" || sender.secFetchSite == "same-site")) {
    return "a request from another site's page";
  }
  if (sender.hasReferer && !sender.referer.empty()) {
    bool ours = false;
    for (const std::string& a : allowed) {
      const std::string base = "http://" + a;
      ours = ours || sender.referer == base ||
             (sender.referer.compare(0, base.size(), base) == 0 &&
              (sender.referer[base.size()] == '/' || sender.referer[base.size()] == '?' ||
               sender.referer[base.size()] == '#'));
    }
    if (!ours) return "a request from another site's page (Referer)";
  }
  return "";
}

int Serve(const ServeOptions& options) {
  // Signals are taken by one thread with sigwait: the server threads started
  // below inherit the blocked mask, and stopping the server from a signal
  // handler would not be safe.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Images go to the system whole once freed: a fixed mmap threshold keeps
  // glibc from raising it after the first large free and then keeping each
  // render's buffers in the heaps of the many server and render threads.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Each render starts its own threads; a few shared arenas keep their
  // strip buffers from spreading over one arena a thread the process ever
  // had.
  mallopt(M_ARENA_MAX, 2);

  Api api;
  std::string error;
  if (!api.Open(options.api, &error)) {
    Say(error);
    return 2;
  }

  httplib::Server server;
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without TCP_NODELAY the
  // second waits for the browser's delayed acknowledgement (about 40 ms).
  server.set_tcp_nodelay(true);
  std::vector<std::string> allowed;

  server.set_pre_routing_handler([&allowed](const httplib::Request& req, httplib::Response& res) {
    // Against DNS rebinding: a page of another origin may reach this port
    // under a name of its own, but cannot make the browser send our Host.
    RequestSender sender;
    sender.host = req.get_header_value("Host");
    sender.origin = req.get_header_value("Origin");
    sender.hasOrigin = req.has_header("Origin");
    // The page's own files may be opened from a link anywhere; what reads
    // the scene or renders answers the page alone.
    if (req.path.rfind("/api/", 0) == 0) {
      sender.secFetchSite = req.get_header_value("Sec-Fetch-Site");
      sender.hasSecFetchSite = req.has_header("Sec-Fetch-Site");
      sender.referer = req.get_header_value("Referer");
      sender.hasReferer = req.has_header("Referer");
    }
    const std::string refused = RefusedSender(allowed, sender);
    if (!refused.empty()) {
      res.status = 403;
      res.set_content(Json{{"error", refused}}.dump(), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; style-src 'self'");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto page = [](const httplib::Request& req, httplib::Response& res) {
    const Asset* a = FindAsset(req.path == "/" ? "/index.html" : req.path);
    if (!a) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
  };
  server.Get("/", page);
  server.Get("/index.html", page);
  server.Get("/app.js", page);
  server.Get("/style.css", page);
  server.Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  server.Get("/api/params",
             [&](const httplib::Request&, httplib::Response& res) { Send(api.Params(), res); });
  server.Post("/api/set", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.Set(req.body), res);
  });
  server.Post("/api/scene", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.Scene(req.body), res);
  });
  server.Post("/api/preset", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.LoadPreset(req.body), res);
  });
  server.Get("/api/preset",
             [&](const httplib::Request&, httplib::Response& res) { Send(api.SavePreset(), res); });
  server.Get("/api/status",
             [&](const httplib::Request&, httplib::Response& res) { Send(api.Status(), res); });
  server.Get("/api/presets",
             [&](const httplib::Request&, httplib::Response& res) { Send(api.Presets(), res); });
  server.Post("/api/press", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.Press(req.body), res);
  });
  server.Get("/api/bands",
             [&](const httplib::Request&, httplib::Response& res) { Send(api.Bands(), res); });
  server.Get("/api/profile", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.Profile(QueryOf(req)), res);
  });
  server.Get("/api/command", [&](const httplib::Request& req, httplib::Response& res) {
    Send(api.Command(QueryOf(req)), res);
  });
  server.Get("/api/render", [&](const httplib::Request& req, httplib::Response& res) {
    // A client that goes away stops its render between rows.
    const int fd = ConnectionSocket(req);
    Send(api.Render(QueryOf(req), [fd]() { return ClientStillThere(fd); }), res);
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content("{\"error\":\"" + std::to_string(res.status) + "\"}", "application/json");
    }
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
    if (port <= 0) {
      Say("--bind " + options.bind + ": cannot listen on any port there");
      return 1;
    }
  } else if (!server.bind_to_port(options.bind, port)) {
    Say("--port " + std::to_string(port) + ": cannot listen on " + options.bind + ":" +
        std::to_string(port) + " (in use, or not an address of this machine)");
    return 1;
  }
  allowed = AllowedHosts(options.bind, port);
  if (!IsLoopback(options.bind)) {
    Say("--bind " + options.bind +
        ": listening on a non-loopback address; anyone who can reach it can use the page");
  }
  const std::string url = "http://" + allowed.front() + "/";
  Say("serving " + url + " (Ctrl-C stops)");
  if (options.open && !OpenBrowser(url)) Say("--open: cannot start xdg-open; open " + url);

  std::atomic<bool> stopping{false};
  std::thread watcher([&]() {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopping.store(true);
    api.CancelRenders();
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  if (!stopping.load()) {
    // The server ended by itself: wake the watcher so it can be joined.
    pthread_kill(watcher.native_handle(), SIGTERM);
  }
  watcher.join();
  if (stopping.load()) Say("stopped");
  return listened || stopping.load() ? 0 : 1;
}

}  // namespace vxserve
