#include "serve/serve.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "serve/value_json.h"

extern char** environ;

namespace vxserve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A whole request, from its first byte (or from the end of the previous
// one on a kept-alive connection) to its last, must arrive within this
// time: a client that dribbles it loses the connection.
constexpr std::chrono::seconds kRequestDeadline{5};
// Connections open at once; more are closed as they arrive.
constexpr int kMaxConnections = 512;
// Handlers running at once (each on a thread of its own, since a render
// request may wait for its turn); more are answered 503.
constexpr int kMaxHandlers = 64;
constexpr size_t kMaxHeaderBytes = 16 * 1024;

void Say(const std::string& line) {
  std::fprintf(stderr, "velorix-render: %s\n", line.c_str());
}

int FromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

// Counts the handler threads, so that the server ends after the last.
class HandlerCount {
 public:
  bool TryEnter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || running_ >= kMaxHandlers) return false;
    ++running_;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    idle_.notify_all();
  }
  // Lets no handler start any more, and waits for those running.
  void CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this]() { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

// False once the client has closed its end of the connection. Asked while
// the connection reads nothing else (its handler runs).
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

class Server;

// One client connection: reads a request within the deadline, runs its
// handler on a thread of its own, writes the answer, and reads the next.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server);
  ~Connection();
  void Start() { Read(); }

 private:
  void Read();
  void OnRead(beast::error_code ec);
  void Handle();
  void Write(Reply reply, bool keepAlive);
  void Close();

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::unique_ptr<http::request_parser<http::string_body>> parser_;
};

class Server {
 public:
  explicit Server(Api& api) : api_(api) {}

  // Listens on bind:port (0: a free port); the port, or -1 with *error.
  int Listen(const std::string& bind, int port, std::string* error) {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(bind, ec);
    if (ec) {
      *error = "not an address";
      return -1;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    // "::" serves IPv4 too; any other IPv6 address only itself.
    if (!ec && address.is_v6()) {
      acceptor_.set_option(asio::ip::v6_only(!address.is_unspecified()), ec);
    }
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      *error = ec.message();
      return -1;
    }
    return acceptor_.local_endpoint().port();
  }

  void Accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        if (connections_.load() >= kMaxConnections) {
          s.close(ec);
        } else {
          s.set_option(tcp::no_delay(true), ec);
          std::make_shared<Connection>(std::move(s), *this)->Start();
        }
      }
      Accept();
    });
  }

  void Stop() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

  Api& api() { return api_; }
  asio::io_context& io() { return io_; }
  std::vector<std::string>& allowed() { return allowed_; }
  std::atomic<int>& connections() { return connections_; }
  HandlerCount& handlers() { return handlers_; }

 private:
  Api& api_;
  std::vector<std::string> allowed_;
  // Before io_: the connections that io_ still holds when it goes count
  // themselves out here.
  std::atomic<int> connections_{0};
  HandlerCount handlers_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
};

Connection::Connection(tcp::socket socket, Server& server)
    : stream_(std::move(socket)), server_(server) {
  server_.connections().fetch_add(1);
}

Connection::~Connection() {
  server_.connections().fetch_sub(1);
}

void Connection::Read() {
  parser_ = std::make_unique<http::request_parser<http::string_body>>();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(kMaxBodyBytes);
  // One deadline for the whole request, however it is paced.
  stream_.expires_after(kRequestDeadline);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void Connection::OnRead(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    Reply r;
    r.status = 413;
    r.body = Json{{"error",
                   "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"}}
                 .dump();
    Write(std::move(r), false);
    return;
  }
  if (ec) {
    Close();  // the deadline passed, the client left, or a malformed request
    return;
  }
  stream_.expires_never();
  if (!server_.handlers().TryEnter()) {
    Reply r;
    r.status = 503;
    r.body = Json{{"error", "the server is busy; try again"}}.dump();
    Write(std::move(r), false);
    return;
  }
  // The handler may render or wait for a render's turn: never on the
  // threads that read and write every connection.
  // The thread lets go of the connection before it counts itself out: the
  // server (and its io_context) may end as soon as the count is zero.
  HandlerCount& handlers = server_.handlers();
  try {
    std::thread([self = shared_from_this(), &handlers]() mutable {
      self->Handle();
      self.reset();
      handlers.Leave();
    }).detach();
  } catch (const std::exception&) {
    handlers.Leave();
    Reply r;
    r.status = 503;
    r.body = Json{{"error", "the server is busy; try again"}}.dump();
    Write(std::move(r), false);
  }
}

void Connection::Handle() {
  const http::request<http::string_body>& req = parser_->get();
  const bool keepAlive = req.keep_alive();
  std::string path;
  const Query query = ParseQuery(std::string_view(req.target().data(), req.target().size()), &path);
  auto header = [&req](http::field f, bool* has) {
    const auto it = req.find(f);
    *has = it != req.end();
    return *has ? std::string(it->value()) : std::string();
  };
  RequestSender sender;
  bool hasHost = false;
  sender.host = header(http::field::host, &hasHost);
  sender.origin = header(http::field::origin, &sender.hasOrigin);
  // The page's own files may be opened from a link anywhere; what reads
  // the scene or renders answers the page alone.
  const bool api = path.rfind("/api/", 0) == 0;
  if (api) {
    sender.referer = header(http::field::referer, &sender.hasReferer);
    const auto fetchSite = req.find("Sec-Fetch-Site");
    sender.hasSecFetchSite = fetchSite != req.end();
    if (sender.hasSecFetchSite) sender.secFetchSite = std::string(fetchSite->value());
  }
  const std::string refused = RefusedSender(server_.allowed(), sender);
  if (!refused.empty()) {
    Reply r;
    r.status = 403;
    r.body = Json{{"error", refused}}.dump();
    Write(std::move(r), keepAlive);
    return;
  }
  Api& a = server_.api();
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  const bool post = req.method() == http::verb::post;
  const std::string& body = req.body();
  Reply r;
  if (get && path == "/api/params") {
    r = a.Params();
  } else if (post && path == "/api/set") {
    r = a.Set(body);
  } else if (post && path == "/api/scene") {
    r = a.Scene(body);
  } else if (post && path == "/api/preset") {
    r = a.LoadPreset(body);
  } else if (get && path == "/api/preset") {
    r = a.SavePreset();
  } else if (get && path == "/api/status") {
    r = a.Status();
  } else if (get && path == "/api/presets") {
    r = a.Presets();
  } else if (post && path == "/api/press") {
    r = a.Press(body);
  } else if (get && path == "/api/bands") {
    const int fd = stream_.socket().native_handle();
    r = a.Bands([fd]() { return ClientStillThere(fd); });
  } else if (get && path == "/api/profile") {
    const int fd = stream_.socket().native_handle();
    r = a.Profile(query, [fd]() { return ClientStillThere(fd); });
  } else if (get && path == "/api/command") {
    r = a.Command(query);
  } else if (get && path == "/api/render") {
    // A client that goes away stops its render.
    const int fd = stream_.socket().native_handle();
    r = a.Render(query, [fd]() { return ClientStillThere(fd); });
  } else if (get && path == "/favicon.ico") {
    r.status = 204;
    r.type.clear();
  } else if (const Asset* asset =
                 get && !api ? FindAsset(path == "/" ? "/index.html" : path) : nullptr) {
    r.type = asset->type;
    r.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
  } else {
    r.status = 404;
    r.body = Json{{"error", "404"}}.dump();
  }
  if (req.method() == http::verb::head) {
    r.body.clear();
    r.file.reset();
  }
  Write(std::move(r), keepAlive);
}

// Beast's file body over a duplicate of the reply's file descriptor.
bool OpenFileBody(const FileBody& file, http::file_body::value_type* out) {
  const int fd = ::dup(file.Descriptor());
  if (fd < 0) return false;
  beast::file f;
  f.native_handle(fd);
  beast::error_code ec;
  f.seek(0, ec);
  if (!ec) out->reset(std::move(f), ec);
  return !ec;
}

template <class Body>
void AddHeaders(http::response<Body>& res, const Reply& r) {
  res.set(http::field::server, "velorix-serve");
  if (!r.type.empty()) res.set(http::field::content_type, r.type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy",
          "default-src 'self'; img-src 'self' blob: data:; style-src 'self'");
  if (!r.filename.empty()) {
    res.set(http::field::content_disposition, "attachment; filename=\"" + r.filename + "\"");
  }
  if (!r.renderMs.empty()) res.set("X-Render-Ms", r.renderMs);
}

void Connection::Write(Reply reply, bool keepAlive) {
  // Writes go back to the connection's strand: the handler ran elsewhere.
  asio::dispatch(stream_.get_executor(),
                 [self = shared_from_this(), reply = std::move(reply), keepAlive]() mutable {
                   const auto status = static_cast<http::status>(reply.status);
                   auto done = [self, keepAlive](auto res) {
                     return [self, res, keepAlive](beast::error_code ec, size_t) {
                       if (ec || !keepAlive) {
                         self->Close();
                       } else {
                         self->Read();
                       }
                     };
                   };
                   // A client that reads slower than about 1 MiB/s loses the connection
                   // (short of the declared length) rather than holding it for ever.
                   const uint64_t size = reply.file ? reply.file->Size() : reply.body.size();
                   self->stream_.expires_after(std::chrono::seconds(30 + size / (1 << 20)));
                   if (reply.file) {
                     auto res = std::make_shared<http::response<http::file_body>>(status, 11);
                     AddHeaders(*res, reply);
                     if (!OpenFileBody(*reply.file, &res->body())) {
                       self->Close();
                       return;
                     }
                     res->keep_alive(keepAlive);
                     res->prepare_payload();
                     http::async_write(self->stream_, *res, done(res));
                   } else {
                     auto res = std::make_shared<http::response<http::string_body>>(status, 11);
                     AddHeaders(*res, reply);
                     res->body() = std::move(reply.body);
                     res->keep_alive(keepAlive);
                     res->prepare_payload();
                     http::async_write(self->stream_, *res, done(res));
                   }
                 });
}

void Connection::Close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 && FromHex(text[i + 1]) >= 0 &&
               FromHex(text[i + 2]) >= 0) {
      out += static_cast<char>(FromHex(text[i + 1]) * 16 + FromHex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Query ParseQuery(std::string_view target, std::string* path) {
  Query q;
  const size_t mark = target.find('?');
  *path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return q;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
    q[std::move(key)] = std::move(value);  // the last of a repeated key wins
  }
  return q;
}

ServeOptions OptionsFrom(const vxcli::CommandLine& cl, const std::string& defaultPluginDir) {
  ServeOptions o;
  o.api.pluginDirGiven = !cl.pluginDir.empty();
  o.api.pluginDir = o.api.pluginDirGiven ? cl.pluginDir : defaultPluginDir;
  o.api.engine = cl.engine;
  o.api.placement = cl.placement;
  o.api.threads = cl.threads;
  o.api.edits = cl.edits;
  o.api.planet = cl.presetScene;
  o.api.downloadWidth = cl.width;
  o.api.downloadHeight = cl.height;
  o.api.downloadDepth = cl.depth;
  // This very program, even once its file is replaced or gone.
  o.api.workerProgram = "/proc/self/exe";
  o.bind = cl.serveBind;
  o.bindGiven = cl.serveBindGiven;
  o.port = cl.servePort;
  o.open = cl.serveOpen;
  return o;
}

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

namespace {

// The address in its canonical text (::1 for 0:0:0:0:0:0:0:1), or text
// itself when it is no numeric address.
std::string Canonical(const std::string& text) {
  beast::error_code ec;
  const asio::ip::address a = asio::ip::make_address(text, ec);
  return ec ? text : a.to_string();
}

bool IsWildcard(const std::string& address) {
  return address == "0.0.0.0" || address == "::";
}

}  // namespace

std::vector<std::string> LocalAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                sizeof text);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::vector<std::string> AllowedHostsFor(const std::string& bind, int port,
                                         const std::vector<std::string>& interfaces,
                                         const std::string& hostName) {
  const std::string address = Canonical(bind);
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    const bool v6 = name.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + name + "]" : name;
    if (std::find(names.begin(), names.end(), host) == names.end()) names.push_back(host);
  };
  if (IsWildcard(address)) {
    // Every interface's address of the families the socket serves ("::"
    // serves both), loopback first, and the machine's name.
    const bool v6 = address == "::";
    std::vector<std::string> loopback, others;
    for (const std::string& i : interfaces) {
      const std::string a = Canonical(i);
      if (a.find(':') != std::string::npos && !v6) continue;
      (IsLoopback(a) ? loopback : others).push_back(a);
    }
    for (const std::string& a : loopback) add(a);
    if (!loopback.empty()) add("localhost");
    for (const std::string& a : others) add(a);
    if (!hostName.empty()) add(hostName);
  } else {
    add(address);
    // The usual loopback names reach the usual loopback addresses only.
    if (address == "127.0.0.1" || address == "::1" || address == "localhost") {
      for (const char* other : {"127.0.0.1", "localhost", "::1"}) add(other);
    }
  }
  std::vector<std::string> hosts;
  for (const std::string& n : names) hosts.push_back(n + ":" + std::to_string(port));
  // A browser leaves the default port out of Host and Origin.
  if (port == 80) hosts.insert(hosts.end(), names.begin(), names.end());
  return hosts;
}

std::vector<std::string> AllowedHosts(const std::string& bind, int port) {
  if (!IsWildcard(Canonical(bind))) return AllowedHostsFor(bind, port, {}, "");
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return AllowedHostsFor(bind, port, LocalAddresses(), name);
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

  Server server(api);
  asio::io_context& io = server.io();
  const int port = server.Listen(options.bind, options.port, &error);
  if (port <= 0) {
    if (options.port == 0) {
      Say("--bind " + options.bind + ": cannot listen on any port there");
    } else {
      Say("--port " + std::to_string(options.port) + ": cannot listen on " + options.bind + ":" +
          std::to_string(options.port) + " (in use, or not an address of this machine)");
    }
    return 1;
  }
  server.allowed() = AllowedHosts(options.bind, port);
  if (!IsLoopback(options.bind)) {
    Say("--bind " + options.bind +
        ": listening on a non-loopback address; anyone who can reach it can use the page");
  }
  const std::string url = "http://" + server.allowed().front() + "/";
  Say("serving " + url + " (Ctrl-C stops)");
  const std::string portText = ":" + std::to_string(port);
  std::string others;
  for (size_t i = 1; i < server.allowed().size(); ++i) {
    const std::string& h = server.allowed()[i];
    const bool withPort = h.size() > portText.size() &&
                          h.compare(h.size() - portText.size(), portText.size(), portText) == 0;
    if (withPort) others += (others.empty() ? "" : ", ") + ("http://" + h + "/");
  }
  if (!others.empty()) Say("also at " + others);
  if (options.open && !OpenBrowser(url)) Say("--open: cannot start xdg-open; open " + url);

  server.Accept();
  // Two threads read and write every connection; handlers run on threads
  // of their own.
  std::vector<std::thread> ioThreads;
  for (int i = 0; i < 2; ++i) ioThreads.emplace_back([&io]() { io.run(); });

  int sig = 0;
  sigwait(&stopSignals, &sig);
  api.CancelRenders();
  asio::post(io, [&server]() { server.Stop(); });
  server.handlers().CloseAndWait();
  io.stop();
  for (std::thread& t : ioThreads) t.join();
  Say("stopped");
  return 0;
}

}  // namespace vxserve
