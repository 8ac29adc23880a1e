/*
 * Writes vximage images to a path and reads colour PFM files back. The public writers only choose
 * a format and depth; WriteWhole does the work in a fixed order: check, open, encode through a
 * descriptor sink, close. ReadPfm stands apart from the encoders and widens each stored 32-bit
 * float to a double. Both directions report failure through the return value and *error.
 */
#include "cli/image_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/endian.h"
#include "output/encoder.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vxcli {

using vximage::ColourSpace;
using vximage::ExrSupported;
using vximage::FormatHasAlpha;
using vximage::Image;
using vximage::ImageFormat;
using vximage::PngSupported;

namespace {

// Makes the stream's lifetime that of the File pointer, so ReadPfm's early returns need no close
// of their own.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An alpha plane, when there is one, has one value per pixel.
bool CheckAlpha(const Image& image, const std::string& path, std::string* error) {
  if (!image.HasAlpha()) return true;
  // Widened to size_t first, as the product of two ints could overflow.
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.alpha.size() == pixels) return true;
  *error = "cannot write " + path + ": the alpha plane does not match the image size";
  return false;
}

// Writes the whole image into a new file at path through the streamed
// encoder of format, one thread, values as they are (raw colour).
bool WriteWhole(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error) {
  // Everything that can be refused from the arguments alone is tested before the open, because
  // opening truncates: a wrong depth then leaves an existing file as it was.
  if (image.HasAlpha() && !FormatHasAlpha(format)) {
    *error = "cannot write " + path + ": PFM has no alpha channel; use .png or .exr";
    return false;
  }
  if (!CheckAlpha(image, path, error)) return false;
  if (format == ImageFormat::kPng && depth != 8 && depth != 16) {
    *error = "PNG depth must be 8 or 16";
    return false;
  }
  if ((format == ImageFormat::kPng && !PngSupported()) ||
      (format == ImageFormat::kExr && !ExrSupported())) {
    *error = std::string("this build of velorix-render cannot write ") +
             (format == ImageFormat::kPng ? "PNG" : "OpenEXR");
    return false;
  }
#ifdef _WIN32
  // Binary mode stops Windows from translating newline bytes within the encoded data.
  const int fd = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0666);
#else
  // The descriptor is not inherited across exec, and the umask limits the permissions of a new
  // file.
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
  // The result is kept rather than returned at once, since the descriptor has to be closed on
  // failure too.
  const bool ok = vxout::EncodeImage(image, spec, sink, &why);
#ifdef _WIN32
  const bool closed = _close(fd) == 0;
#else
  const bool closed = ::close(fd) == 0;
#endif
  // Success needs both: a close can still report that data did not reach the file. In that case
  // why is empty and errno supplies the reason.
  if (!ok || !closed) {
    *error = "cannot write " + path + ": " + (ok ? std::string(std::strerror(errno)) : why);
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const Image& image, int depth, const std::string& path, std::string* error) {
  return WriteWhole(image, ImageFormat::kPng, depth, path, error);
}

bool WriteExr(const Image& image, const std::string& path, std::string* error) {
  // The 8 only fills the parameter; WriteWhole tests the depth for PNG alone.
  return WriteWhole(image, ImageFormat::kExr, 8, path, error);
}

bool WritePfm(const Image& image, const std::string& path, std::string* error) {
  return WriteWhole(image, ImageFormat::kPfm, 8, path, error);
}

bool WriteImage(const Image& image, ImageFormat format, int depth, const std::string& path,
                std::string* error) {
  return WriteWhole(image, format, depth, path, error);
}

// *out is assigned only after the last row, so a truncated file does not disturb it.
bool ReadPfm(const std::string& path, Image* out, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char magic[3] = {0, 0, 0};
  int width = 0, height = 0;
  double scale = 0.0;
  // Checks the count of converted items first, so the values are tested only when all were read.
  // Bounding both sides at 65536 also keeps the largest size, 65536 * 65536 * 3 values, within a
  // 64-bit size_t.
  if (std::fscanf(f.get(), "%2s %d %d %lf", magic, &width, &height, &scale) != 4 ||
      std::strcmp(magic, "PF") != 0 || width < 1 || height < 1 || width > 65536 || height > 65536 ||
      scale == 0.0 || std::isnan(scale)) {
    *error = path + ": not a colour PFM file";
    return false;
  }
  // A formatted read that skips white space would not do here, as it could swallow pixel bytes
  // equal to a blank or newline.
  if (std::fgetc(f.get()) == EOF) {  // the single blank after the scale
    *error = path + ": truncated PFM file";
    return false;
  }
  const bool fileLittle = scale < 0.0;
  // Swaps only when file and host differ: a positive scale means big-endian data, which a
  // little-endian host must reverse.
  const bool swap = fileLittle != vximage::HostIsLittleEndian();
  Image image;
  image.width = width;
  image.height = height;
  const size_t w = static_cast<size_t>(width);
  image.rgb.resize(w * static_cast<size_t>(height) * 3);
  std::vector<uint32_t> row(w * 3);
  // The file runs from the bottom row up, so counting y down puts the top row at index 0.
  for (int y = height - 1; y >= 0; --y) {
    if (std::fread(row.data(), sizeof(uint32_t), row.size(), f.get()) != row.size()) {
      *error = path + ": truncated PFM file";
      return false;
    }
    // Start of row y at three values per pixel: with w = 4, row 2 begins at 24.
    double* dst = image.rgb.data() + static_cast<size_t>(y) * w * 3;
    for (size_t i = 0; i < row.size(); ++i) {
      const uint32_t bits = swap ? vximage::ByteSwap32(row[i]) : row[i];
      float value = 0.0f;
      // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer
      // cast would.
      std::memcpy(&value, &bits, sizeof value);
      dst[i] = static_cast<double>(value);
    }
  }
  *out = std::move(image);
  return true;
}

}  // namespace vxcli
