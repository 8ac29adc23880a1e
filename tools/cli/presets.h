// Presets: named looks of our own, and a JSON file format for a user's own.
//
// A preset is a list of edits (the same as --set and --gradient), applied
// where --preset stands on the command line; later options override it.
//
// JSON preset file:
//   {
//     "description": "any text (optional, ignored)",
//     "set": { "NAME": VALUE, ... },
//     "gradient": [ { "pos": 0.0, "color": [r, g, b],
//                     "bias": 0.5, "brightness": 1, "interpolation": 2 }, ... ]
//   }
// "set" is applied first, in the file's order, then "gradient". NAME is any
// form --set takes. VALUE is a JSON number, true or false, an array [r, g, b]
// for a colour, or a string in --set's text form ("nan", "inf", "1,0.5,0").
// "gradient" may also be a string in --gradient's text form. In a knot only
// "pos" and "color" are required. Any other key is an error.
#ifndef VELORIX_TOOLS_CLI_PRESETS_H
#define VELORIX_TOOLS_CLI_PRESETS_H

#include <string>
#include <string_view>
#include <vector>

#include "params.h"

namespace vxcli {

struct PresetInfo {
  std::string name;
  std::string summary;
};

// The named presets, in the order the help text lists them.
std::vector<PresetInfo> NamedPresets();

// The edits of a named preset; false when there is no preset of that name.
bool NamedPresetEdits(std::string_view name, std::vector<Edit>* out);

// Parses a JSON preset. source prefixes the edits' sources and the error.
bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error);

constexpr size_t kMaxPresetFileBytes = size_t{1} << 20;

// --preset NAME|FILE: a named preset when one has that name, otherwise a
// JSON file. *error names the argument: an unknown preset, an unreadable
// file, or a malformed one.
bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error);

}  // namespace vxcli

#endif
