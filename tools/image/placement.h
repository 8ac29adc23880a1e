// Where the shader sits in the scene the tools build, and the names the
// command line and the preview page give each place.
#ifndef VELORIX_TOOLS_IMAGE_PLACEMENT_H
#define VELORIX_TOOLS_IMAGE_PLACEMENT_H

#include <string_view>

namespace vximage {

enum class Placement {
  kNone,         // in no material
  kColour,       // the colour channel's shader of a standard material
  kAlpha,        // the alpha channel's shader
  kColourLayer,  // inside a layer shader in the colour channel
};

constexpr Placement kPlacements[] = {Placement::kColour, Placement::kColourLayer, Placement::kAlpha,
                                     Placement::kNone};

constexpr std::string_view PlacementName(Placement v) {
  return v == Placement::kNone     ? "none"
         : v == Placement::kColour ? "colour"
         : v == Placement::kAlpha  ? "alpha"
                                   : "colour-layer";
}

// The names above; with americanSpelling also "color" and "color-layer".
inline bool ParsePlacement(std::string_view text, bool americanSpelling, Placement* out) {
  for (Placement v : kPlacements) {
    if (text == PlacementName(v)) return *out = v, true;
  }
  if (!americanSpelling) return false;
  if (text == "color") return *out = Placement::kColour, true;
  if (text == "color-layer") return *out = Placement::kColourLayer, true;
  return false;
}

}  // namespace vximage

#endif
