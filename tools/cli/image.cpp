/*
 * Maps formats to and from names and extensions, turns colour values into integer samples and
 * alpha, and moves whole images between memory and files. The public writers all lead to
 * WriteWhole, which checks the image, format and depth before it opens the path, then encodes into
 * the descriptor and closes it. ReadPfm takes no encoder: it parses the header and converts the
 * rows itself. What the build can write is decided in PngSupported and ExrSupported, which the
 * other functions ask.
 */
#include "image.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "values.h"

#include "output/encoder.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vxcli {

namespace {

// Lets the File pointer close its stream on each return path of ReadPfm.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Keeps the dot and lowers the case. A dot counts only after the last separator, so "out.d/image"
// has no extension; both kinds of slash separate on every platform.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return ToLower(path.substr(dot));
}

// Looks at the byte of the integer 1 stored at the lowest address: it holds the 1 only when the
// least significant byte comes first.
bool HostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t ByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// An alpha plane, when there is one, has one value per pixel.
bool CheckAlpha(const Image& image, const std::string& path, std::string* error) {
  if (!image.HasAlpha()) return true;
  // Both factors are widened before the product, which could overflow an int.
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.alpha.size() == pixels) return true;
  *error = "cannot write " + path + ": the alpha plane does not match the image size";
  return false;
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

bool FormatSupported(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return PngSupported();
    case ImageFormat::Exr:
      return ExrSupported();
    case ImageFormat::Pfm:
      return true;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Exr:
      return "exr";
    case ImageFormat::Pfm:
      return "pfm";
  }
  return "png";
}

std::string_view FormatMimeType(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "image/png";
    case ImageFormat::Exr:
      return "image/x-exr";
    case ImageFormat::Pfm:
      return "application/octet-stream";
  }
  return "application/octet-stream";
}

// The match is exact, so "PNG" is refused. A known name that the build cannot write gets its own
// message, and *format is set only on success.
bool ParseFormatName(std::string_view name, ImageFormat* format, std::string* why) {
  for (ImageFormat f : {ImageFormat::Png, ImageFormat::Exr, ImageFormat::Pfm}) {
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

// PFM needs no support check, which is why the messages for the other two can suggest it instead.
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

// For 0.5 and a maximum of 255, scaled is 127.5 and whole is 127; the remainder of 0.5 adds one,
// giving 128. At 1.0 the remainder is 0, so the result cannot pass maxValue. Infinity is clamped
// like any value above 1.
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

// The weights add up to 1, so a grey keeps its value up to rounding, while pure green gives
// 0.7152. The clamp comes after the sum, so a negative channel can offset a positive one.
double LuminanceAlpha(double r, double g, double b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // Written so that NaN fails the test and lands on 0.
  if (!(y > 0.0)) return 0.0;
  return y < 1.0 ? y : 1.0;
}

// The result has one entry per three values of rgb, the length CheckAlpha asks of an image's alpha
// plane.
std::vector<double> LuminanceAlphaPlane(const std::vector<double>& rgb) {
  std::vector<double> alpha(rgb.size() / 3);
  for (size_t i = 0; i < alpha.size(); ++i)
    alpha[i] = LuminanceAlpha(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  return alpha;
}

bool FormatHasAlpha(ImageFormat format) {
  return format != ImageFormat::Pfm;
}

namespace {

// Writes the whole image into a new file at path through the streamed
// encoder of format, one thread, values as they are (raw colour).
bool WriteWhole(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error) {
  // These checks must stay ahead of the open, whose truncate flag would empty an existing file
  // even for an image that is then refused.
  if (image.HasAlpha() && !FormatHasAlpha(format)) {
    *error = "cannot write " + path + ": PFM has no alpha channel; use .png or .exr";
    return false;
  }
  if (!CheckAlpha(image, path, error)) return false;
  // Only PNG has its depth checked here; the other formats pass theirs on to the encoder as given.
  if (format == ImageFormat::Png && depth != 8 && depth != 16) {
    *error = "PNG depth must be 8 or 16";
    return false;
  }
  if ((format == ImageFormat::Png && !PngSupported()) ||
      (format == ImageFormat::Exr && !ExrSupported())) {
    *error = std::string("this build of velorix-render cannot write ") +
             (format == ImageFormat::Png ? "PNG" : "OpenEXR");
    return false;
  }
#ifdef _WIN32
  // Without _O_BINARY, Windows would expand each newline byte of the image data to a carriage
  // return and newline.
  const int fd = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0666);
#else
  // O_CLOEXEC keeps the descriptor from passing to a program started through exec. The process's
  // umask narrows the 0666 mode.
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
#endif
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  vxout::FdSink sink(fd);
  vxout::ImageSpec spec;
  spec.format = format;
  spec.depth = depth;
  spec.colourSpace = ColourSpace::kRaw;
  std::string why;
  const bool ok = vxout::EncodeImage(image, spec, sink, &why);
#ifdef _WIN32
  // Closed whether or not encoding worked, so a failure leaks no descriptor.
  const bool closed = _close(fd) == 0;
#else
  // The result matters because a close can report a write error that no earlier write showed.
  const bool closed = ::close(fd) == 0;
#endif
  // The encoder's reason wins; errno is used only when encoding succeeded and the close failed.
  if (!ok || !closed) {
    *error = "cannot write " + path + ": " + (ok ? std::string(std::strerror(errno)) : why);
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const Image& image, int depth, const std::string& path, std::string* error) {
  return WriteWhole(image, ImageFormat::Png, depth, path, error);
}

bool WriteExr(const Image& image, const std::string& path, std::string* error) {
  return WriteWhole(image, ImageFormat::Exr, 8, path, error);
}

bool WritePfm(const Image& image, const std::string& path, std::string* error) {
  return WriteWhole(image, ImageFormat::Pfm, 8, path, error);
}

bool WriteImage(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error) {
  return WriteWhole(image, format, depth, path, error);
}

// Fills a local image and moves it to *out at the end, so a failed read leaves *out unchanged.
bool ReadPfm(const std::string& path, Image* out, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Two characters for %2s and the terminating NUL.
  char magic[3] = {0, 0, 0};
  int width = 0, height = 0;
  double scale = 0.0;
  // All four items must convert. A scale of zero or NaN is refused because the byte order is taken
  // from its sign.
  if (std::fscanf(f.get(), "%2s %d %d %lf", magic, &width, &height, &scale) != 4 ||
      std::strcmp(magic, "PF") != 0 || width < 1 || height < 1 || width > 65536 || height > 65536 ||
      scale == 0.0 || std::isnan(scale)) {
    *error = path + ": not a colour PFM file";
    return false;
  }
  // Takes exactly one byte: the pixels start right after it, and their first byte may happen to
  // look like white space.
  if (std::fgetc(f.get()) == EOF) {  // the single blank after the scale
    *error = path + ": truncated PFM file";
    return false;
  }
  // A negative scale marks little-endian data, so -1.0 on a little-endian host needs no swap and
  // 1.0 does.
  const bool fileLittle = scale < 0.0;
  const bool swap = fileLittle != HostIsLittleEndian();
  Image image;
  image.width = width;
  image.height = height;
  const size_t w = static_cast<size_t>(width);
  image.rgb.resize(w * static_cast<size_t>(height) * 3);
  // Held as integers so that bytes are swapped before the bits are read as a float.
  std::vector<uint32_t> row(w * 3);
  // PFM stores the bottom row first: with a height of 2, the first row read goes to y = 1.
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
