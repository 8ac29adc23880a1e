// The --gradient option's text form of a gradient:
//   KNOT;KNOT;...   KNOT = POS:R,G,B[:BIAS[:BRIGHTNESS[:INTERPOLATION]]]
// for example "0:0,0,0;0.5:1,0.8,0.6:0.5:1:3;1:1,1,1".
#ifndef VELORIX_TOOLS_CLI_GRADIENT_SPEC_H
#define VELORIX_TOOLS_CLI_GRADIENT_SPEC_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values.h"

namespace vxcli {

// Interpolation kinds the host's gradient knows (0 cubic knot ... 5 step).
constexpr int32_t kMinInterpolation = 0;
constexpr int32_t kMaxInterpolation = 5;
constexpr int32_t kDefaultInterpolation = 2;  // smooth knot, as the default gradient's knots
constexpr size_t kMaxKnots = 4096;

struct KnotSpec {
  double position = 0.0;
  Colour colour;
  double bias = 0.5;
  double brightness = 1.0;
  int32_t interpolation = kDefaultInterpolation;
};

// At least one knot, at most kMaxKnots. Every number must be finite (a
// gradient's knots are sorted by position, so a NaN there has no place) and
// the interpolation one of the host's kinds. On failure *error says which
// knot is wrong and why, and *out is untouched.
bool ParseGradientSpec(std::string_view text, std::vector<KnotSpec>* out, std::string* error);

// The same text form, with FormatShortest numbers and every field written.
std::string FormatGradientSpec(const std::vector<KnotSpec>& knots);

}  // namespace vxcli

#endif
