// Image files that velorix-render writes: PNG (8 or 16 bits per channel,
// clamped), OpenEXR (32-bit float) and PFM (32-bit float), each RGB, and PNG
// and OpenEXR also RGBA. PNG and OpenEXR are optional at build time
// (VELORIX_HAVE_PNG, VELORIX_HAVE_EXR); PFM is always there.
#ifndef VELORIX_TOOLS_CLI_IMAGE_H
#define VELORIX_TOOLS_CLI_IMAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxcli {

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

enum class ImageFormat { Png, Exr, Pfm };

// The format named by path's extension (case-insensitive): .png, .exr, .pfm.
// False for any other extension and for a format this build cannot write;
// *why says which.
bool FormatFromPath(const std::string& path, ImageFormat* format, std::string* why);

bool PngSupported();
bool ExrSupported();
bool FormatSupported(ImageFormat format);

// png, exr, pfm: the extension without its dot.
std::string_view FormatName(ImageFormat format);
// The media type of the format's files.
std::string_view FormatMimeType(ImageFormat format);
// The format of that name; false with *why ("expected png, exr or pfm", or
// that this build writes no such file).
bool ParseFormatName(std::string_view name, ImageFormat* format, std::string* why);

// The PNG sample of a value: clamped to [0, 1] (NaN as 0), scaled to
// 0..maxValue and rounded to nearest, halves up.
uint16_t Quantize(double value, uint16_t maxValue);

// The alpha of a colour: its Rec. 709 luminance 0.2126 R + 0.7152 G +
// 0.0722 B, clamped to [0, 1], NaN as 0.
double LuminanceAlpha(double r, double g, double b);

// LuminanceAlpha of every pixel of an RGB plane (three doubles per pixel).
std::vector<double> LuminanceAlphaPlane(const std::vector<double>& rgb);

// True when format can hold an alpha channel (PFM cannot).
bool FormatHasAlpha(ImageFormat format);

// Each writer creates or truncates path and writes the whole image; false
// with *error on any failure (the caller removes the partial file). With an
// alpha plane PNG and OpenEXR write RGBA; PFM refuses it, and every writer
// refuses a plane of the wrong length.
bool WritePng(const Image& image, int depth, const std::string& path, std::string* error);
bool WriteExr(const Image& image, const std::string& path, std::string* error);
bool WritePfm(const Image& image, const std::string& path, std::string* error);

bool WriteImage(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error);

// Reads a colour PFM ("PF") of either byte order, rows returned top first.
bool ReadPfm(const std::string& path, Image* out, std::string* error);

}  // namespace vxcli

#endif
