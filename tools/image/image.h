// The images the tools make, apart from how any file encodes them: the
// pixels, the file formats with their names, and the conversions every
// encoder shares (quantisation, the alpha a colour gives).
#ifndef VELORIX_TOOLS_IMAGE_IMAGE_H
#define VELORIX_TOOLS_IMAGE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vximage {

// RGB, three doubles per pixel, row 0 first (the top row of the file), and
// optionally an alpha plane of one double per pixel in the same order.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<double> rgb;
  std::vector<double> alpha;  // empty: the file has no alpha channel

  bool HasAlpha() const { return !alpha.empty(); }

  double At(int x, int y, int channel) const {
    return rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
               static_cast<size_t>(channel)];
  }
};

// PNG (8 or 16 bits per channel, clamped), OpenEXR (32-bit float) and PFM
// (32-bit float), each RGB, and PNG and OpenEXR also RGBA. PNG and OpenEXR
// are optional at build time (VELORIX_HAVE_PNG, VELORIX_HAVE_EXR); PFM is
// always there.
enum class ImageFormat { kPng, kExr, kPfm };

constexpr ImageFormat kImageFormats[] = {ImageFormat::kPng, ImageFormat::kExr, ImageFormat::kPfm};

// "png", "exr", "pfm".
constexpr std::string_view FormatName(ImageFormat f) {
  return f == ImageFormat::kPng ? "png" : f == ImageFormat::kExr ? "exr" : "pfm";
}

inline bool ParseFormatName(std::string_view text, ImageFormat* out) {
  for (ImageFormat f : kImageFormats) {
    if (text == FormatName(f)) return *out = f, true;
  }
  return false;
}

// ".png", ".exr", ".pfm".
constexpr std::string_view FormatExtension(ImageFormat f) {
  return f == ImageFormat::kPng ? ".png" : f == ImageFormat::kExr ? ".exr" : ".pfm";
}

// The media type a file of the format is served as (PFM has none).
constexpr std::string_view FormatMime(ImageFormat f) {
  return f == ImageFormat::kPng   ? "image/png"
         : f == ImageFormat::kExr ? "image/x-exr"
                                  : "application/octet-stream";
}

// The format named by path's extension (case-insensitive): .png, .exr, .pfm.
// False for any other extension and for a format this build cannot write;
// *why says which.
bool FormatFromPath(const std::string& path, ImageFormat* format, std::string* why);

bool PngSupported();
bool ExrSupported();
bool FormatSupported(ImageFormat format);

// The media type of the format's files.
std::string_view FormatMimeType(ImageFormat format);
// The format of that name; false with *why ("expected png, exr or pfm", or
// that this build writes no such file).
bool ParseFormatName(std::string_view name, ImageFormat* format, std::string* why);

// True when format can hold an alpha channel (PFM cannot).
bool FormatHasAlpha(ImageFormat format);

// The PNG sample of a value: clamped to [0, 1] (NaN as 0), scaled to
// 0..maxValue and rounded to nearest, halves up.
uint16_t Quantize(double value, uint16_t maxValue);

// The alpha of a colour: its Rec. 709 luminance 0.2126 R + 0.7152 G +
// 0.0722 B, clamped to [0, 1], NaN as 0.
double LuminanceAlpha(double r, double g, double b);

// LuminanceAlpha of every pixel of an RGB plane (three doubles per pixel).
std::vector<double> LuminanceAlphaPlane(const std::vector<double>& rgb);

}  // namespace vximage

#endif
