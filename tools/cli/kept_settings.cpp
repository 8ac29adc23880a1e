#include "kept_settings.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "presets.h"

#ifdef VELORIX_HAVE_PNG
#include <png.h>
#endif
#ifdef VELORIX_HAVE_EXR
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#endif

namespace vxcli {

namespace {

#if defined(VELORIX_HAVE_PNG) || defined(VELORIX_HAVE_EXR)
constexpr const char* kNoSettings =
    "the image keeps no velorix-render settings (no \"velorix\" text)";

bool TooLong(size_t size, std::string* why) {
  if (size <= kMaxPresetFileBytes) return false;
  *why = "the image's settings are larger than 1 MiB";
  return true;
}
#endif

#ifdef VELORIX_HAVE_PNG
void PngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = std::string("not a readable PNG: ") + message;
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The "velorix" text among those libpng has read so far; found says whether
// there was one.
bool FindText(png_structp png, png_infop info, std::string* text, std::string* why, bool* found) {
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(texts[i].key, kKeptSettingsKey) != 0) continue;
    const size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                            : texts[i].text_length;
    *found = true;
    if (TooLong(length, why)) return false;
    text->assign(texts[i].text ? texts[i].text : "", length);
    return true;
  }
  *found = false;
  return true;
}

// Kept free of C++ objects with destructors of its own: libpng leaves it by
// longjmp. The settings usually come before the image data; otherwise the
// rows are read through one row buffer to reach the chunks after them.
bool ReadPngText(std::FILE* file, std::vector<unsigned char>& row, std::string* text,
                 std::string* why) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, why, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *why = "libpng: out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // A text chunk beyond the settings' own limit is not read into memory.
  png_set_chunk_malloc_max(png, 4 * kMaxPresetFileBytes);
  png_init_io(png, file);
  png_read_info(png, info);
  bool found = false;
  if (!FindText(png, info, text, why, &found)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!found) {
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, info);
    if (!FindText(png, info, text, why, &found)) {
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!found) *why = kNoSettings;
  return found;
}
#endif

bool ReadPng(const std::string& path, std::string* text, std::string* why) {
#ifdef VELORIX_HAVE_PNG
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *why = "cannot open the file";
    return false;
  }
  std::vector<unsigned char> row;
  std::string found;
  const bool ok = ReadPngText(file, row, &found, why);
  std::fclose(file);
  if (ok) *text = std::move(found);
  return ok;
#else
  (void)path;
  (void)text;
  *why = "this build of velorix-render reads no PNG files";
  return false;
#endif
}

bool ReadExr(const std::string& path, std::string* text, std::string* why) {
#ifdef VELORIX_HAVE_EXR
  try {
    Imf::InputFile file(path.c_str());
    const auto* attribute =
        file.header().findTypedAttribute<Imf::StringAttribute>(kKeptSettingsKey);
    if (!attribute) {
      *why = kNoSettings;
      return false;
    }
    if (TooLong(attribute->value().size(), why)) return false;
    *text = attribute->value();
    return true;
  } catch (const std::exception& e) {
    *why = std::string("not a readable OpenEXR file: ") + e.what();
    return false;
  }
#else
  (void)path;
  (void)text;
  *why = "this build of velorix-render reads no OpenEXR files";
  return false;
#endif
}

}  // namespace

bool ReadKeptSettings(const std::string& path, std::string* text, std::string* why) {
  char head[8] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *why = "cannot open the file";
    return false;
  }
  const size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const std::string_view start(head, n);
  if (start.substr(0, kPngSignature.size()) == kPngSignature) return ReadPng(path, text, why);
  if (start.substr(0, kExrMagic.size()) == kExrMagic) return ReadExr(path, text, why);
  *why = "neither a PNG nor an OpenEXR file";
  return false;
}

}  // namespace vxcli
