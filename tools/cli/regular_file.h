// Opening a file the tool reads (a preset, an image's kept settings) so
// that no path can block it: the open itself never waits (a FIFO with no
// writer, a device), and anything but a regular file is refused.
#ifndef VELORIX_TOOLS_CLI_REGULAR_FILE_H
#define VELORIX_TOOLS_CLI_REGULAR_FILE_H

#include <cstdio>
#include <string>

namespace vxcli {

struct OpenFailure {
  bool missing = false;  // no such file (ENOENT, ENOTDIR)
  std::string why;       // "not a regular file (a FIFO)", or the system's reason
};

// path opened for binary reading if it is a regular file; null with *failure
// otherwise. Reads from the stream then never block on the file's kind.
std::FILE* OpenRegularFile(const std::string& path, OpenFailure* failure);

}  // namespace vxcli

#endif
