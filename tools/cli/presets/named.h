// The named presets: looks of our own, each a list of edits (the same as
// --set and --gradient) built from data, applied where --preset NAME stands.
#ifndef VELORIX_TOOLS_CLI_PRESETS_NAMED_H
#define VELORIX_TOOLS_CLI_PRESETS_NAMED_H

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/params.h"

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

// The edits of a named preset, the alpha copy's ones marked alphaCopy; false
// when there is no preset of that name.
bool NamedPresetEdits(std::string_view name, std::vector<Edit>* out);

// The planet a preset puts inside its ring, for the preview page's 3D view;
// renders do not use it. Unset fields keep the page's.
struct PresetScene {
  std::optional<double> planetRadius;  // in the ring's radial unit
  std::optional<std::array<double, 3>> planetColour;
};

// The planet of a named preset (nothing set when it names none, or for a
// preset that is no real ring system).
PresetScene NamedPresetScene(std::string_view name);

}  // namespace vxcli

#endif
