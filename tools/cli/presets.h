// Presets: named looks of our own, and a JSON file format for a user's own.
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
//                 "samples": 4, "colour_space": "srgb" }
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
#ifndef VELORIX_TOOLS_CLI_PRESETS_H
#define VELORIX_TOOLS_CLI_PRESETS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/render_look.h"
#include "params.h"

namespace vxcli {

struct PresetInfo {
  std::string name;
  std::string summary;
};

// Saturn's scale: the A ring's outer edge is the saturn preset's radius 1,
// the F ring saturn-wide's.
constexpr double kSaturnARingOuterKm = 136780.0;
constexpr double kSaturnFRingKm = 140180.0;

// The named presets, in the order the help text lists them.
std::vector<PresetInfo> NamedPresets();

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

// The edits of a named preset, the alpha copy's ones marked alphaCopy; false
// when there is no preset of that name.
bool NamedPresetEdits(std::string_view name, std::vector<Edit>* out);

// Parses a JSON preset. source prefixes the edits' sources and the error.
// The "alpha" block's edits come after the others, marked alphaCopy; the
// "render" block goes to *look when look is given.
bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error, PresetLook* look = nullptr);

constexpr size_t kMaxPresetFileBytes = size_t{1} << 20;

// --preset NAME|FILE: a named preset when one has that name, otherwise a
// JSON file, or the settings kept in a PNG or EXR file. *error names the
// argument: an unknown preset, an unreadable file, a malformed one, or an
// image that keeps no settings.
bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error,
                PresetLook* look = nullptr);

// The JSON keys of the "render" block.
constexpr const char* kRenderLayoutKey = "layout";
constexpr const char* kRenderOrientationKey = "strip_orientation";
constexpr const char* kRenderSamplesKey = "samples";
constexpr const char* kRenderColourSpaceKey = "colour_space";
// How an OpenEXR file stores its channels (16: half, 32: float). Read back
// and checked, not applied: a new render takes its own --depth.
constexpr const char* kRenderDepthKey = "depth";

}  // namespace vxcli

#endif
