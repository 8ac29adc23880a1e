// The encoders' choices that the command line offers.
#ifndef VELORIX_TOOLS_OUTPUT_OPTIONS_H
#define VELORIX_TOOLS_OUTPUT_OPTIONS_H

#include <string_view>

namespace vxout {

// PNG: the zlib level (fast 1, default 4, small 9; see the README's figures).
enum class PngCompression { kFast, kDefault, kSmall };

// OpenEXR's channel type: 16-bit half floats (--depth 16) or 32-bit floats
// (--depth 32, the default).
enum class ExrPixels { kHalf, kFloat };

constexpr int ExrPixelsDepth(ExrPixels v) {
  return v == ExrPixels::kHalf ? 16 : 32;
}

// The channel type of a --depth for OpenEXR; false for any but 16 and 32.
inline bool ExrPixelsOfDepth(int depth, ExrPixels* out) {
  if (depth != 16 && depth != 32) return false;
  *out = depth == 16 ? ExrPixels::kHalf : ExrPixels::kFloat;
  return true;
}

// OpenEXR's lossless compressions.
enum class ExrCompression { kNone, kRle, kZips, kZip, kPiz };

// The compression a file gets unless one is asked for: PIZ for float
// channels, the faster and smaller on the presets' floats, ZIP for half,
// whose files come out at about half PIZ's size (docs/openexr.md).
constexpr ExrCompression DefaultExrCompression(ExrPixels pixels) {
  return pixels == ExrPixels::kHalf ? ExrCompression::kZip : ExrCompression::kPiz;
}

constexpr std::string_view PngCompressionName(PngCompression v) {
  return v == PngCompression::kFast ? "fast" : v == PngCompression::kDefault ? "default" : "small";
}

constexpr std::string_view ExrCompressionName(ExrCompression v) {
  return v == ExrCompression::kNone   ? "none"
         : v == ExrCompression::kRle  ? "rle"
         : v == ExrCompression::kZips ? "zips"
         : v == ExrCompression::kZip  ? "zip"
                                      : "piz";
}

inline bool ParsePngCompression(std::string_view text, PngCompression* out) {
  for (PngCompression v :
       {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
    if (text == PngCompressionName(v)) return *out = v, true;
  }
  return false;
}

inline bool ParseExrCompression(std::string_view text, ExrCompression* out) {
  for (ExrCompression v : {ExrCompression::kNone, ExrCompression::kRle, ExrCompression::kZips,
                           ExrCompression::kZip, ExrCompression::kPiz}) {
    if (text == ExrCompressionName(v)) return *out = v, true;
  }
  return false;
}

}  // namespace vxout

#endif
