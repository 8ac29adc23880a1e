// velorix-render's command line: the five commands, their shared options and
// the order of the edits they imply. Pure: it reads preset files but runs no
// host.
#ifndef VELORIX_TOOLS_CLI_COMMAND_LINE_H
#define VELORIX_TOOLS_CLI_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "image/placement.h"
#include "image/render_look.h"
#include "output/options.h"
#include "params.h"
#include "presets.h"

namespace vxcli {

enum class Command { kRender, kProbe, kBands, kParams, kPreset, kServe };

// Where the shader sits in the scene the tool builds (tools/image/placement.h).
using vximage::Placement;
using vximage::PlacementName;

// --placement's names: none, colour, alpha, colour-layer (also read as
// color and color-layer).
bool ParsePlacement(std::string_view text, Placement* out);
constexpr const char* kPlacementChoices = "none, colour, alpha or colour-layer";

// True where the alpha button has a material's alpha channel to copy into.
bool HoldsAlphaCopy(Placement placement);

// The checks of the render options' values, shared with the preview
// server: false with *why, the message after "OPTION VALUE: ".
bool ParseDepthOption(std::string_view text, int* out, std::string* why);
bool ParseSamplesOption(std::string_view text, int* out, std::string* why);
bool ParseLayoutOption(std::string_view text, vximage::Layout* out, std::string* why);
bool ParseOrientationOption(std::string_view text, vximage::StripOrientation* out,
                            std::string* why);
bool ParseColourSpaceOption(std::string_view text, vximage::ColourSpace* out, std::string* why);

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
  vximage::ImageFormat format = vximage::ImageFormat::kPng;
  // render --alpha: RGBA, A from the copy the alpha button makes; the
  // --alpha-set edits go to that copy only, after the button.
  // The presets' "alpha" blocks come first, then --alpha-set; the presets'
  // ones are kept without --alpha too, for the settings a file keeps.
  bool alpha = false;
  std::vector<Edit> alphaEdits;
  // What the presets' "render" blocks name, the last one winning each field
  // (ResolveRenderLook puts the command line's own options over it).
  PresetLook presetLook;
  // The planet the presets' "scene" blocks name, the last one winning each
  // field (for the preview page; renders do not use it).
  PresetScene presetScene;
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
  // Lines for stderr (without the program's prefix) that the tool prints
  // unless --quiet: what a preset file brings along that changes the cost.
  std::vector<std::string> notes;
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT; a signal N ends it with 128 + N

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
