// How a texture is laid out, sampled and encoded, beside the shader's own
// parameters: the part of a render's settings that lives in the tool.
#ifndef VELORIX_TOOLS_IMAGE_RENDER_LOOK_H
#define VELORIX_TOOLS_IMAGE_RENDER_LOOK_H

#include <string_view>

namespace vximage {

// disc: the square texture of the whole ring system, radius 1 at the middle
// of an edge. strip: one radial line of texels from the inner edge out,
// repeated over the rows.
enum class Layout { kDisc, kStrip };

// Where a strip's inner edge lies: left (outward), right (inward), or at the
// top of a one-texel-wide column (vertical).
enum class StripOrientation { kOutward, kInward, kVertical };

// srgb: 8- and 16-bit PNG values clamped and encoded with the sRGB transfer,
// the file tagged so. raw: the values as computed, untagged. Float formats
// are always linear.
enum class ColourSpace { kSrgb, kRaw };

constexpr int kMinSamples = 1;
constexpr int kMaxSamples = 16;

struct RenderLook {
  Layout layout = Layout::kDisc;
  StripOrientation orientation = StripOrientation::kOutward;
  int samples = 1;  // N: N x N samples a pixel (N across a strip's texel)
  ColourSpace colourSpace = ColourSpace::kSrgb;
};

constexpr std::string_view LayoutName(Layout v) {
  return v == Layout::kDisc ? "disc" : "strip";
}

constexpr std::string_view OrientationName(StripOrientation v) {
  return v == StripOrientation::kOutward  ? "outward"
         : v == StripOrientation::kInward ? "inward"
                                          : "vertical";
}

constexpr std::string_view ColourSpaceName(ColourSpace v) {
  return v == ColourSpace::kSrgb ? "srgb" : "raw";
}

inline bool ParseLayout(std::string_view text, Layout* out) {
  for (Layout v : {Layout::kDisc, Layout::kStrip}) {
    if (text == LayoutName(v)) return *out = v, true;
  }
  return false;
}

inline bool ParseOrientation(std::string_view text, StripOrientation* out) {
  for (StripOrientation v :
       {StripOrientation::kOutward, StripOrientation::kInward, StripOrientation::kVertical}) {
    if (text == OrientationName(v)) return *out = v, true;
  }
  return false;
}

inline bool ParseColourSpace(std::string_view text, ColourSpace* out) {
  for (ColourSpace v : {ColourSpace::kSrgb, ColourSpace::kRaw}) {
    if (text == ColourSpaceName(v)) return *out = v, true;
  }
  return false;
}

}  // namespace vximage

#endif
