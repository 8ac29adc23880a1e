// Images written by the built tool, read back and compared with probes of
// the same pixel centres.
#ifndef VELORIX_TESTS_CLI_E2E_IMAGE_H
#define VELORIX_TESTS_CLI_E2E_IMAGE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"

#ifdef VELORIX_HAVE_PNG
#include <png.h>
#endif

namespace vxtest {

// Round-trip text of a double for the command line.
inline std::string NumArg(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

// probe at the centre of pixel (x, y) of a w x h texture, with look's options.
inline std::array<double, 3> ProbePixel(const std::vector<std::string>& look, int x, int y, int w,
                                        int h) {
  std::vector<std::string> args = {"--plugin", Plugin()};
  args.insert(args.end(), look.begin(), look.end());
  args.push_back(NumArg((x + 0.5) / w));
  args.push_back(NumArg((y + 0.5) / h));
  return Probe(args);
}

// A few pixels spread over the image, corners and centre included.
inline std::vector<std::pair<int, int>> SamplePixels(int w, int h) {
  return {{0, 0},         {w - 1, 0},         {0, h - 1},         {w - 1, h - 1}, {w / 2, h / 2},
          {w / 3, h / 4}, {2 * w / 3, h / 2}, {w / 5, 3 * h / 4}, {w / 2, h - 2}, {3, 1}};
}

#ifdef VELORIX_HAVE_PNG
struct PngFile {
  int width = 0, height = 0, depth = 0;
  int channels = 0;               // 3 for RGB, 4 for RGBA
  std::vector<uint16_t> samples;  // row 0 first, channels interleaved

  uint16_t At(int x, int y, int c) const {
    return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(channels) +
                   static_cast<size_t>(c)];
  }
};

// Reads an RGB or RGBA PNG with libpng; false for anything else.
inline bool ReadPng(const std::string& path, PngFile* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  PngFile file;
  file.width = static_cast<int>(png_get_image_width(png, info));
  file.height = static_cast<int>(png_get_image_height(png, info));
  file.depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  file.channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 0;
  std::vector<unsigned char> row(png_get_rowbytes(png, info));
  const size_t perRow = static_cast<size_t>(file.width) * static_cast<size_t>(file.channels);
  for (int y = 0; file.channels != 0 && y < file.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (size_t i = 0; i < perRow; ++i) {
      file.samples.push_back(
          static_cast<uint16_t>(file.depth == 16 ? row[2 * i] << 8 | row[2 * i + 1] : row[i]));
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  if (file.channels == 0) return false;
  *out = std::move(file);
  return true;
}
#endif

}  // namespace vxtest

#endif
