/*
 * Turns a scene and a render request into a command: options are appended to an argument list
 * mostly where a value differs from its default, while the size and the output name are written
 * every time. The list stays unquoted in argv, and the one-line form is made from it at the end by
 * passing each argument through the quoting function.
 */
#include "serve/command_echo.h"

#include <cstring>

#include "serve/value_json.h"

namespace vxserve {

// An empty string does not count as plain, so it comes out as '' and still holds its place as an
// argument.
std::string ShellWord(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("_./:=,+-", c) != nullptr;
    plain = plain && ok;
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

CommandEcho EchoCommand(const EchoScene& scene, const RenderRequest& request) {
  std::vector<std::string> args = {"velorix-render", "render"};
  if (!scene.pluginDir.empty()) args.insert(args.end(), {"--plugin", scene.pluginDir});
  if (scene.placement != vxcli::Placement::kColour) {
    args.insert(args.end(), {"--placement", std::string(vxcli::PlacementName(scene.placement))});
  }
  if (scene.engine != 0) args.insert(args.end(), {"--engine", std::to_string(scene.engine)});
  // A gradient has its own option, which carries the value alone; other parameters need their
  // short name in front.
  for (const auto& [p, v] : scene.changed) {
    if (p->type == vxcli::ParamType::kGradient) {
      args.insert(args.end(), {"--gradient", ValueText(v)});
    } else {
      args.insert(args.end(), {"--set", vxcli::ShortName(p->name) + "=" + ValueText(v)});
    }
  }
  if (request.alpha) {
    args.push_back("--alpha");
    for (const vxcli::Edit& e : scene.copyEdits) {
      args.insert(args.end(), {"--alpha-set", e.key + "=" + e.value});
    }
  }
  const vximage::RenderLook plain;
  if (request.look.layout != plain.layout) {
    args.insert(args.end(), {"--layout", std::string(vximage::LayoutName(request.look.layout))});
  }
  // Orientation is named for strips only; with another layout a changed orientation is dropped.
  if (request.look.layout == vximage::Layout::kStrip &&
      request.look.orientation != plain.orientation) {
    args.insert(args.end(), {"--strip-orientation",
                             std::string(vximage::OrientationName(request.look.orientation))});
  }
  if (request.look.samples != plain.samples) {
    args.insert(args.end(), {"--samples", std::to_string(request.look.samples)});
  }
  if (request.format == vximage::ImageFormat::kPng &&
      request.look.colourSpace != plain.colourSpace) {
    args.insert(args.end(), {"--colour-space",
                             std::string(vximage::ColourSpaceName(request.look.colourSpace))});
  }
  // A strip's --size names its height always: N alone gives a strip one row.
  const bool square =
      request.width == request.height && request.look.layout != vximage::Layout::kStrip;
  // 512 by 512 gives 512, 512 by 256 gives 512x256, and a strip of 512 by 512 gives 512x512.
  args.insert(args.end(), {"--size", square ? std::to_string(request.width)
                                            : std::to_string(request.width) + "x" +
                                                  std::to_string(request.height)});
  if (request.format == vximage::ImageFormat::kPng && request.depth == 16) {
    args.insert(args.end(), {"--depth", "16"});
  }
  args.insert(args.end(), {"-o", "velorix." + std::string(vximage::FormatName(request.format))});
  CommandEcho echo;
  for (const std::string& a : args) echo.line += (echo.line.empty() ? "" : " ") + ShellWord(a);
  // Moved only after the loop above has read args.
  echo.argv = std::move(args);
  return echo;
}

}  // namespace vxserve
