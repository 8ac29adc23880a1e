// One libpng reader for the tests that check written PNG files: the header
// facts, the rows as stored, and the chunks the tool writes beside them.
#ifndef VELORIX_TESTS_SUPPORT_PNG_READER_H
#define VELORIX_TESTS_SUPPORT_PNG_READER_H

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vxtest {

struct PngRead {
  int width = 0, height = 0, depth = 0;
  int channels = 0;  // as libpng counts them (3 for RGB, 4 for RGBA)
  int colourType = 0;
  std::vector<unsigned char> rows;  // as stored: 16-bit samples big-endian
  std::string velorixText;          // the "velorix" iTXt chunk's text
  bool velorixCompressed = false;   // in iTXt's compressed form
  bool srgb = false, gama = false, chrm = false;
  png_uint_32 gamma = 0;

  bool IsRgbOrRgba() const {
    return colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // The samples of an RGB or RGBA file, top row first, channels interleaved.
  std::vector<uint16_t> Samples() const {
    std::vector<uint16_t> out;
    const size_t perRow = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const size_t rowBytes = height > 0 ? rows.size() / static_cast<size_t>(height) : 0;
    for (int y = 0; y < height; ++y) {
      const unsigned char* row = rows.data() + rowBytes * static_cast<size_t>(y);
      for (size_t i = 0; i < perRow; ++i) {
        out.push_back(
            static_cast<uint16_t>(depth == 16 ? row[2 * i] << 8 | row[2 * i + 1] : row[i]));
      }
    }
    return out;
  }
};

// Reads the whole file with libpng; false when it cannot be opened or
// libpng reports an error.
inline bool ReadPngFile(const std::string& path, PngRead* out) {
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
  PngRead file;
  file.width = static_cast<int>(png_get_image_width(png, info));
  file.height = static_cast<int>(png_get_image_height(png, info));
  file.depth = png_get_bit_depth(png, info);
  file.channels = png_get_channels(png, info);
  file.colourType = png_get_color_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  file.rows.resize(rowBytes * static_cast<size_t>(file.height));
  for (int y = 0; y < file.height; ++y) {
    png_read_row(png, file.rows.data() + rowBytes * static_cast<size_t>(y), nullptr);
  }
  png_read_end(png, info);
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(text[i].key, "velorix") == 0 &&
        (text[i].compression == PNG_ITXT_COMPRESSION_NONE ||
         text[i].compression == PNG_ITXT_COMPRESSION_zTXt)) {
      file.velorixText.assign(text[i].text, text[i].itxt_length);
      file.velorixCompressed = text[i].compression == PNG_ITXT_COMPRESSION_zTXt;
    }
  }
  int intent = 0;
  file.srgb = png_get_sRGB(png, info, &intent) != 0;
  png_fixed_point g = 0;
  file.gama = png_get_gAMA_fixed(png, info, &g) != 0;
  file.gamma = static_cast<png_uint_32>(g);
  double wx, wy, rx, ry, gx, gy, bx, by;
  file.chrm = png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  *out = std::move(file);
  return true;
}

}  // namespace vxtest

#endif
