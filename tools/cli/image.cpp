#include "image.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "values.h"

#ifdef VELORIX_HAVE_PNG
#include <png.h>
#endif
#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#endif

namespace vxcli {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return ToLower(path.substr(dot));
}

bool HostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

uint32_t ByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// An alpha plane, when there is one, has one value per pixel. Unused in a
// build with neither PNG nor OpenEXR (PFM has no alpha).
[[maybe_unused]] bool CheckAlpha(const Image& image, const std::string& path, std::string* error) {
  if (!image.HasAlpha()) return true;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.alpha.size() == pixels) return true;
  *error = "cannot write " + path + ": the alpha plane does not match the image size";
  return false;
}

// Closes f and reports a write error that fclose may be the first to see.
bool CloseChecked(File& f, const std::string& path, std::string* error) {
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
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
  if (ext == ".png") {
    if (!PngSupported()) {
      *why = "this build of velorix-render cannot write PNG (write .pfm)";
      return false;
    }
    *format = ImageFormat::Png;
    return true;
  }
  if (ext == ".exr") {
    if (!ExrSupported()) {
      *why = "this build of velorix-render cannot write OpenEXR (write .pfm)";
      return false;
    }
    *format = ImageFormat::Exr;
    return true;
  }
  if (ext == ".pfm") {
    *format = ImageFormat::Pfm;
    return true;
  }
  *why = ext.empty() ? "no file extension: use .png, .exr or .pfm"
                     : "unknown file extension '" + ext + "': use .png, .exr or .pfm";
  return false;
}

uint16_t Quantize(double value, uint16_t maxValue) {
  // Written so that NaN fails both tests and lands on 0.
  double v = value > 0.0 ? value : 0.0;
  if (v > 1.0) v = 1.0;
  // Halves up from the exact fraction: floor(x + 0.5) can round the sum up
  // just below a half, and so does mingw-w64's round().
  const double scaled = v * static_cast<double>(maxValue);
  const double whole = std::floor(scaled);
  return static_cast<uint16_t>(scaled - whole >= 0.5 ? whole + 1.0 : whole);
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

bool FormatHasAlpha(ImageFormat format) {
  return format != ImageFormat::Pfm;
}

#ifdef VELORIX_HAVE_PNG
namespace {

void PngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves it by longjmp.
bool EncodePng(std::FILE* file, const Image& image, int depth, std::vector<unsigned char>& row,
               std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
  if (!png) {
    *error = "libpng: out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "libpng: out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  const bool alpha = image.HasAlpha();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), depth,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t width = static_cast<size_t>(image.width);
  const size_t channels = alpha ? 4 : 3;
  const uint16_t maxValue = depth == 16 ? 65535 : 255;
  for (int y = 0; y < image.height; ++y) {
    size_t i = 0;  // sample index in the row
    for (size_t x = 0; x < width; ++x) {
      const size_t pixel = static_cast<size_t>(y) * width + x;
      for (size_t c = 0; c < channels; ++c, ++i) {
        const double value = c < 3 ? image.rgb[pixel * 3 + c] : image.alpha[pixel];
        const uint16_t q = Quantize(value, maxValue);
        if (depth == 16) {
          row[2 * i] = static_cast<unsigned char>(q >> 8);  // PNG samples are big-endian
          row[2 * i + 1] = static_cast<unsigned char>(q & 0xff);
        } else {
          row[i] = static_cast<unsigned char>(q);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace
#endif

bool WritePng(const Image& image, int depth, const std::string& path, std::string* error) {
#ifdef VELORIX_HAVE_PNG
  if (depth != 8 && depth != 16) {
    *error = "PNG depth must be 8 or 16";
    return false;
  }
  if (!CheckAlpha(image, path, error)) return false;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const size_t channels = image.HasAlpha() ? 4 : 3;
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * channels *
                                 static_cast<size_t>(depth / 8));
  std::string pngError;
  if (!EncodePng(f.get(), image, depth, row, &pngError)) {
    *error = "cannot write " + path + ": " + pngError;
    return false;
  }
  return CloseChecked(f, path, error);
#else
  (void)image;
  (void)depth;
  (void)path;
  *error = "this build of velorix-render cannot write PNG";
  return false;
#endif
}

bool WriteExr(const Image& image, const std::string& path, std::string* error) {
#ifdef VELORIX_HAVE_EXR
  if (!CheckAlpha(image, path, error)) return false;
  try {
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const size_t channels = image.HasAlpha() ? 4 : 3;
    std::vector<float> planes(count * channels);
    for (size_t i = 0; i < count; ++i) {
      for (size_t c = 0; c < 3; ++c)
        planes[c * count + i] = static_cast<float>(image.rgb[i * 3 + c]);
      if (channels == 4) planes[3 * count + i] = static_cast<float>(image.alpha[i]);
    }
    Imf::Header header(image.width, image.height);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < channels; ++c) {
      header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
      frame.insert(names[c],
                   Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes.data() + c * count),
                              sizeof(float), sizeof(float) * static_cast<size_t>(image.width)));
    }
    Imf::OutputFile file(path.c_str(), header, 1);
    file.setFrameBuffer(frame);
    file.writePixels(image.height);
    return true;
  } catch (const std::exception& e) {
    *error = "cannot write " + path + ": " + e.what();
    return false;
  }
#else
  (void)image;
  (void)path;
  *error = "this build of velorix-render cannot write OpenEXR";
  return false;
#endif
}

bool WritePfm(const Image& image, const std::string& path, std::string* error) {
  if (image.HasAlpha()) {
    *error = "cannot write " + path + ": PFM has no alpha channel; use .png or .exr";
    return false;
  }
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // A negative scale marks little-endian samples; rows run bottom to top.
  if (std::fprintf(f.get(), "PF\n%d %d\n-1.0\n", image.width, image.height) < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool swap = !HostIsLittleEndian();
  const size_t width = static_cast<size_t>(image.width);
  std::vector<uint32_t> row(width * 3);
  for (int y = image.height - 1; y >= 0; --y) {
    const double* src = image.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (size_t i = 0; i < width * 3; ++i) {
      const float value = static_cast<float>(src[i]);
      uint32_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      row[i] = swap ? ByteSwap(bits) : bits;
    }
    if (std::fwrite(row.data(), sizeof(uint32_t), row.size(), f.get()) != row.size()) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return CloseChecked(f, path, error);
}

bool WriteImage(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error) {
  switch (format) {
    case ImageFormat::Png:
      return WritePng(image, depth, path, error);
    case ImageFormat::Exr:
      return WriteExr(image, path, error);
    case ImageFormat::Pfm:
      return WritePfm(image, path, error);
  }
  *error = "unknown image format";
  return false;
}

bool ReadPfm(const std::string& path, Image* out, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char magic[3] = {0, 0, 0};
  int width = 0, height = 0;
  double scale = 0.0;
  if (std::fscanf(f.get(), "%2s %d %d %lf", magic, &width, &height, &scale) != 4 ||
      std::strcmp(magic, "PF") != 0 || width < 1 || height < 1 || width > 65536 || height > 65536 ||
      scale == 0.0 || std::isnan(scale)) {
    *error = path + ": not a colour PFM file";
    return false;
  }
  if (std::fgetc(f.get()) == EOF) {  // the single blank after the scale
    *error = path + ": truncated PFM file";
    return false;
  }
  const bool fileLittle = scale < 0.0;
  const bool swap = fileLittle != HostIsLittleEndian();
  Image image;
  image.width = width;
  image.height = height;
  const size_t w = static_cast<size_t>(width);
  image.rgb.resize(w * static_cast<size_t>(height) * 3);
  std::vector<uint32_t> row(w * 3);
  for (int y = height - 1; y >= 0; --y) {
    if (std::fread(row.data(), sizeof(uint32_t), row.size(), f.get()) != row.size()) {
      *error = path + ": truncated PFM file";
      return false;
    }
    double* dst = image.rgb.data() + static_cast<size_t>(y) * w * 3;
    for (size_t i = 0; i < row.size(); ++i) {
      const uint32_t bits = swap ? ByteSwap(row[i]) : row[i];
      float value = 0.0f;
      std::memcpy(&value, &bits, sizeof value);
      dst[i] = static_cast<double>(value);
    }
  }
  *out = std::move(image);
  return true;
}

}  // namespace vxcli
