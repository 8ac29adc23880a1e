#include "image/image.h"

namespace vximage {

namespace {

// The extension's ASCII letters in lower case, with its dot; empty when the
// last path component has none.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

bool PngSupported() {
#ifdef VELORIX_HAVE_PNG
  return true;
#else
  return false;
#endif
}

bool ExrSupported() {
#ifdef VELORIX_HAVE_EXR
  return true;
#else
  return false;
#endif
}

bool FormatFromPath(const std::string& path, ImageFormat* format, std::string* why) {
  const std::string ext = Extension(path);
  if (ext == FormatExtension(ImageFormat::kPng)) {
    if (!PngSupported()) {
      *why = "this build of velorix-render cannot write PNG (write .pfm)";
      return false;
    }
    *format = ImageFormat::kPng;
    return true;
  }
  if (ext == FormatExtension(ImageFormat::kExr)) {
    if (!ExrSupported()) {
      *why = "this build of velorix-render cannot write OpenEXR (write .pfm)";
      return false;
    }
    *format = ImageFormat::kExr;
    return true;
  }
  if (ext == FormatExtension(ImageFormat::kPfm)) {
    *format = ImageFormat::kPfm;
    return true;
  }
  *why = ext.empty() ? "no file extension: use .png, .exr or .pfm"
                     : "unknown file extension '" + ext + "': use .png, .exr or .pfm";
  return false;
}

bool FormatSupported(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return PngSupported();
    case ImageFormat::kExr:
      return ExrSupported();
    case ImageFormat::kPfm:
      return true;
  }
  return false;
}

std::string_view FormatMimeType(ImageFormat format) {
  return FormatMime(format);
}

bool ParseFormatName(std::string_view name, ImageFormat* format, std::string* why) {
  for (ImageFormat f : kImageFormats) {
    if (name != FormatName(f)) continue;
    if (!FormatSupported(f)) {
      *why = "this build writes no " + std::string(name);
      return false;
    }
    *format = f;
    return true;
  }
  *why = "expected png, exr or pfm";
  return false;
}

bool FormatHasAlpha(ImageFormat format) {
  return format != ImageFormat::kPfm;
}

uint16_t Quantize(double value, uint16_t maxValue) {
  // Written so that NaN fails both tests and lands on 0.
  double v = value > 0.0 ? value : 0.0;
  v = v < 1.0 ? v : 1.0;
  // Halves up from the exact fraction: floor(x + 0.5) can round the sum up
  // just below a half, and so does mingw-w64's round(). The floor is a
  // truncation (scaled lies in [0, maxValue]), and the whole is written
  // without branches, which noisy images would mispredict.
  const double scaled = v * static_cast<double>(maxValue);
  const uint32_t whole = static_cast<uint32_t>(scaled);
  const uint32_t up = scaled - static_cast<double>(whole) >= 0.5 ? 1u : 0u;
  return static_cast<uint16_t>(whole + up);
}

double LuminanceAlpha(double r, double g, double b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // Written so that NaN fails the test and lands on 0.
  if (!(y > 0.0)) return 0.0;
  return y < 1.0 ? y : 1.0;
}

std::vector<double> LuminanceAlphaPlane(const std::vector<double>& rgb) {
  std::vector<double> alpha(rgb.size() / 3);
  for (size_t i = 0; i < alpha.size(); ++i)
    alpha[i] = LuminanceAlpha(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  return alpha;
}

}  // namespace vximage
