// The preset file: a JSON format for a user's own presets, and --preset
// NAME|FILE, which takes a named preset (presets/named.h) or such a file.
//
// A preset is a list of edits (the same as --set and --gradient), applied
// where --preset stands on the command line; later options override it.
//
// JSON preset file:
//   {
//     "description": "any text (optional, ignored)",
//     "tool": "velorix-render 1.0.0 (optional, ignored: what wrote it)",
//     "set": { "NAME": VALUE, ... },
//     "gradient": [ { "pos": 0.0, "color": [r, g, b],
//                     "bias": 0.5, "brightness": 1, "interpolation": 2 }, ... ],
//     "alpha": { "set": { ... }, "gradient": ... },
//     "render": { "layout": "strip", "strip_orientation": "outward",
//                 "samples": 4, "colour_space": "srgb" },
//     "scene": { "planet_radius": 0.44, "planet_colour": [r, g, b] }
//   }
// "set" is applied first, in the file's order, then "gradient". NAME is any
// form --set takes. VALUE is a JSON number, true or false, an array [r, g, b]
// for a colour, or a string in --set's text form ("nan", "inf", "1,0.5,0").
// "gradient" may also be a string in --gradient's text form. In a knot only
// "pos" and "color" are required. "alpha" holds the same two keys for the
// alpha channel's copy (render --alpha), applied to it after the button as
// --alpha-set is. Every key of "render" is optional; a value given on the
// command line wins. Any other key is an error.
//
// --preset also takes a PNG or OpenEXR file that velorix-render wrote: the
// same JSON, kept in the file under the key "velorix" (a PNG text chunk, an
// EXR string attribute).
#ifndef VELORIX_TOOLS_CLI_PRESETS_FILE_H
#define VELORIX_TOOLS_CLI_PRESETS_FILE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/params.h"
#include "cli/presets/named.h"
#include "image/render_look.h"

namespace vxcli {

// The parts of a render's look that a preset names; unset ones leave the
// look as the command line (or the default) has it.
struct PresetLook {
  std::optional<vximage::Layout> layout;
  std::optional<vximage::StripOrientation> orientation;
  std::optional<int> samples;
  std::optional<vximage::ColourSpace> colourSpace;
};

// Each field of overlay that is set replaces base's.
void MergeLook(const PresetLook& overlay, PresetLook* base);

// The look a render uses: a field given on the command line, else the
// presets', else the default.
vximage::RenderLook ResolveRenderLook(const PresetLook& commandLine, const PresetLook& presets);

// Parses a JSON preset. source prefixes the edits' sources and the error.
// The "alpha" block's edits come after the others, marked alphaCopy; the
// "render" block goes to *look when look is given, the "scene" block to
// *scene when scene is given.
bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error, PresetLook* look = nullptr, PresetScene* scene = nullptr);

constexpr size_t kMaxPresetFileBytes = size_t{1} << 20;

// --preset NAME|FILE: a named preset when one has that name, otherwise a
// JSON file, or the settings kept in a PNG or EXR file. *error names the
// argument: an unknown preset, an unreadable file, a malformed one, or an
// image that keeps no settings.
bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error,
                PresetLook* look = nullptr, PresetScene* scene = nullptr);

// The JSON keys of the "render" block.
constexpr const char* kRenderLayoutKey = "layout";
constexpr const char* kRenderOrientationKey = "strip_orientation";
constexpr const char* kRenderSamplesKey = "samples";
constexpr const char* kRenderColourSpaceKey = "colour_space";
// The bits a channel of an OpenEXR file had (16 or 32), kept for the record:
// a new render takes its own --depth.
constexpr const char* kRenderDepthKey = "depth";

}  // namespace vxcli

#endif
