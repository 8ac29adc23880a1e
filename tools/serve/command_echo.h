// The velorix-render render command that writes the file the page shows:
// the scene's changes from the defaults as --set, --gradient and
// --alpha-set, the render options as the command line names them.
#ifndef VELORIX_TOOLS_SERVE_COMMAND_ECHO_H
#define VELORIX_TOOLS_SERVE_COMMAND_ECHO_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/params.h"
#include "serve/render_request.h"

namespace vxserve {

// What the command needs of the scene.
struct EchoScene {
  std::string pluginDir;  // empty: the default, not named
  vxcli::Placement placement = vxcli::Placement::kColour;
  int32_t engine = 0;
  // The shader's values that differ from its defaults, in description order.
  std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>> changed;
  // With request.alpha: the copy's own values, as --alpha-set edits.
  std::vector<vxcli::Edit> copyEdits;
};

struct CommandEcho {
  std::vector<std::string> argv;
  std::string line;  // argv as one shell line
};

CommandEcho EchoCommand(const EchoScene& scene, const RenderRequest& request);

// A shell word: the text itself when it is plain, otherwise single-quoted.
std::string ShellWord(const std::string& s);

}  // namespace vxserve

#endif
