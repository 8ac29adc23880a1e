// velorix-render's command line: the five commands, their shared options and
// the order of the edits they imply. Pure: it reads preset files but runs no
// host.
#ifndef VELORIX_TOOLS_CLI_COMMAND_LINE_H
#define VELORIX_TOOLS_CLI_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/placement.h"
#include "image/render_look.h"
#include "output/options.h"
#include "params.h"
#include "presets.h"

namespace vxcli {

enum class Command { kRender, kProbe, kBands, kParams, kPreset, kServe };

struct CommandLine {
  Command command = Command::kRender;
  std::vector<Edit> edits;  // --set, --gradient and presets, in command-line order
  int width = 1024;
  int height = 1024;
  int threads = 0;        // 0: every core
  std::string pluginDir;  // empty: the directory installed beside the tool
  int depth = 8;          // render: PNG bits per channel, 8 or 16; OpenEXR 16 (half) or 32
  bool quiet = false;
  int32_t engine = 0;  // render engine id of the document's render settings
  vximage::Placement placement = vximage::Placement::kColour;
  std::string output;  // render: the file to write
  vximage::ImageFormat format = vximage::ImageFormat::Png;
  // render --alpha: RGBA, A from the copy the alpha button makes; the
  // --alpha-set edits go to that copy only, after the button.
  // The presets' "alpha" blocks come first, then --alpha-set; the presets'
  // ones are kept without --alpha too, for the settings a file keeps.
  bool alpha = false;
  std::vector<Edit> alphaEdits;
  // What the presets' "render" blocks name, the last one winning each field
  // (ResolveRenderLook puts the command line's own options over it).
  PresetLook presetLook;
  // render: how the file is encoded, and the texture's layout, samples and
  // colour space.
  vxout::PngCompression pngCompression = vxout::PngCompression::kDefault;
  // OpenEXR: the default follows the channels (DefaultExrCompression).
  vxout::ExrCompression exrCompression = vxout::DefaultExrCompression(vxout::ExrPixels::kFloat);
  vximage::RenderLook look;
  double u = 0.0, v = 0.0, w = 0.0;  // probe
  std::string presetName;            // preset: NAME|FILE, also first in edits
  // serve: the address and port to listen on, and whether to open a browser
  std::string serveBind = "127.0.0.1";
  bool serveBindGiven = false;
  int servePort = 8080;
  bool serveOpen = false;
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInterrupted = 130;

constexpr int kMaxThreads = 1024;

// Parses argv (argv[0] is the program). Answers -1 when a command is to run,
// with *out filled; otherwise the exit status, with what to print in *outText
// (help, version: status 0) or in *errText (one line naming the offending
// argument: status 2).
int ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* outText,
                     std::string* errText);

std::string VersionText();

}  // namespace vxcli

#endif
