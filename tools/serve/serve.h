// velorix-render serve: the live preview page and its JSON API on a local
// HTTP server (Boost.Beast), over one scene of the real module.
#ifndef VELORIX_TOOLS_SERVE_SERVE_H
#define VELORIX_TOOLS_SERVE_SERVE_H

#include <string>
#include <string_view>
#include <vector>

#include "serve/api.h"

namespace vxserve {

struct ServeOptions {
  ApiOptions api;
  std::string bind = "127.0.0.1";
  bool bindGiven = false;
  int port = 8080;  // 0: any free port (the line on stderr names it)
  bool open = false;
};

// The serve command's options from its command line; defaultPluginDir
// stands in when --plugin is not given.
ServeOptions OptionsFrom(const vxcli::CommandLine& cl, const std::string& defaultPluginDir);

// Serves until SIGINT or SIGTERM; answers the exit status (0 after a clean
// stop, 1 when the port cannot be bound, 2 when the module does not load).
int Serve(const ServeOptions& options);

// The page's files, built into the binary. Null for any other path.
struct Asset {
  const char* path;  // "/index.html"
  const char* type;  // "text/html; charset=utf-8"
  const unsigned char* data;
  size_t size;
};
const Asset* FindAsset(const std::string& path);

// The host:port forms a request may name for a server bound to bind:port:
// the bound address (for 127.0.0.1 and ::1 also the other spellings of the
// loopback: localhost, 127.0.0.1, [::1]); for a wildcard bind (0.0.0.0,
// ::) every address of the machine's interfaces in the families served,
// localhost and the machine's name. Loopback forms come first. On port 80
// also the forms without the port, as browsers send them.
std::vector<std::string> AllowedHosts(const std::string& bind, int port);

// AllowedHosts with the interfaces' addresses and the host name given.
std::vector<std::string> AllowedHostsFor(const std::string& bind, int port,
                                         const std::vector<std::string>& interfaces,
                                         const std::string& hostName);

// The addresses of the machine's interfaces that are up.
std::vector<std::string> LocalAddresses();

// True when the Host header is one of allowed and the Origin header, when
// there is one, is http:// followed by one of them.
bool SameOrigin(const std::vector<std::string>& allowed, const std::string& host,
                const std::string& origin, bool hasOrigin);

// The headers that tell who sent a request; has*: the header was there.
struct RequestSender {
  std::string host, origin, secFetchSite, referer;
  bool hasOrigin = false, hasSecFetchSite = false, hasReferer = false;
};

// Why an API request is refused (403), or "" when it may read the scene or
// start a render: the Host and Origin must be ours (SameOrigin), and the
// browser must not say that another site's page sent it, neither by
// Sec-Fetch-Site (cross-site, same-site) nor by a Referer of another origin.
std::string RefusedSender(const std::vector<std::string>& allowed, const RequestSender& sender);

bool IsLoopback(const std::string& address);

// A URL's %XX escapes and '+' decoded; a malformed escape stays as it is.
std::string PercentDecode(std::string_view text);

// A request target's path, and its query's decoded NAME=VALUE pairs (the
// last of a repeated name wins).
Query ParseQuery(std::string_view target, std::string* path);

}  // namespace vxserve

#endif
