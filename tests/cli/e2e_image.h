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
#include "../support/png_reader.h"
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
  PngRead read;
  if (!ReadPngFile(path, &read) || !read.IsRgbOrRgba()) return false;
  PngFile file;
  file.width = read.width;
  file.height = read.height;
  file.depth = read.depth;
  file.channels = read.colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
  file.samples = read.Samples();
  *out = std::move(file);
  return true;
}
#endif

}  // namespace vxtest

#endif
