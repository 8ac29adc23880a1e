#include "kept_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "presets.h"
#include "regular_file.h"

#ifdef VELORIX_HAVE_PNG
#include <zlib.h>
#endif

namespace vxcli {

namespace {

#if defined(VELORIX_HAVE_PNG) || defined(VELORIX_HAVE_EXR)
constexpr const char* kNoSettings =
    "the image keeps no velorix-render settings (no \"velorix\" text)";

// A settings chunk or attribute may carry its keyword, flags and
// compression overhead beside the settings themselves.
constexpr uint64_t kMaxDeclaredBytes = kMaxPresetFileBytes + 4096;

std::string OverLimit(uint64_t declared) {
  return "the image's settings declare " + std::to_string(declared) +
         " bytes, more than the 1 MiB the settings may hold";
}

// In steps that fit a 32-bit long, as Windows has it.
bool Skip(std::FILE* file, uint64_t bytes) {
  constexpr uint64_t kStep = uint64_t{1} << 30;
  for (; bytes > 0; bytes -= std::min(bytes, kStep)) {
    if (std::fseek(file, static_cast<long>(std::min(bytes, kStep)), SEEK_CUR) != 0) return false;
  }
  return true;
}

// Where a settings text was found, for the message when there are two.
struct Found {
  std::string where;
  std::string text;
};

bool TakeFound(Found&& next, std::optional<Found>* found, std::string* why) {
  if (*found) {
    *why = "the image keeps two settings texts (" + (*found)->where + " and " + next.where +
           "); which one is meant is unclear";
    return false;
  }
  *found = std::move(next);
  return true;
}
#endif

#ifdef VELORIX_HAVE_PNG
uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A zlib stream inflated to at most the settings limit.
bool Inflate(std::string_view packed, std::string* out, std::string* why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *why = "zlib: out of memory";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - z.avail_out);
    if (text.size() > kMaxPresetFileBytes) {
      inflateEnd(&z);
      *why = "the image's settings are larger than 1 MiB";
      return false;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_in != 0) {
    *why = "damaged settings chunk (its compressed text does not inflate)";
    return false;
  }
  *out = std::move(text);
  return true;
}

// The text of a tEXt, zTXt or iTXt chunk's data after its keyword.
bool ChunkText(std::string_view type, std::string_view rest, std::string* text, std::string* why) {
  if (type == "tEXt") {
    *text = std::string(rest);
    return true;
  }
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) {
      *why = "damaged settings chunk (unknown compression method)";
      return false;
    }
    return Inflate(rest.substr(1), text, why);
  }
  // iTXt: compression flag and method, language tag, translated keyword.
  if (rest.size() < 2) {
    *why = "damaged settings chunk (iTXt ends early)";
    return false;
  }
  const char flag = rest[0];
  const char method = rest[1];
  rest.remove_prefix(2);
  for (int field = 0; field < 2; ++field) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      *why = "damaged settings chunk (iTXt ends early)";
      return false;
    }
    rest.remove_prefix(nul + 1);
  }
  if (flag == 0) {
    *text = std::string(rest);
    return true;
  }
  if (flag != 1 || method != 0) {
    *why = "damaged settings chunk (unknown compression method)";
    return false;
  }
  return Inflate(rest, text, why);
}

// Walks the chunks from signature to IEND, reading none but the settings
// into memory: any other chunk is skipped by seeking, so neither the
// number of chunks nor their declared lengths cost memory.
bool ReadPng(std::FILE* file, std::string* text, std::string* why) {
  const std::string bad = "not a readable PNG: ";
  unsigned char signature[8];
  if (std::fread(signature, 1, 8, file) != 8) {
    *why = bad + "the file ends inside the signature";
    return false;
  }
  std::optional<Found> found;
  uint64_t offset = 8;
  for (bool first = true;; first = false) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, file) != 8) {
      *why = bad + "the file ends before IEND (at byte " + std::to_string(offset) + ")";
      return false;
    }
    const uint32_t length = BigEndian32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    const std::string where = "chunk at byte " + std::to_string(offset);
    if (length > 0x7fffffffu) {
      *why = bad + where + " declares a length over 2^31 - 1";
      return false;
    }
    if (first && type != "IHDR") {
      *why = bad + "the first chunk is not IHDR";
      return false;
    }
    if (type == "IEND") break;
    const bool textChunk = type == "tEXt" || type == "zTXt" || type == "iTXt";
    uint64_t left = uint64_t{length} + 4;  // data and CRC
    if (textChunk) {
      // The keyword (at most 79 bytes) up to its NUL: only that much of
      // the chunk is read before its length is judged.
      char keyword[80] = {};
      size_t peek = 0;
      while (peek < std::min<size_t>(length, sizeof keyword)) {
        const int c = std::fgetc(file);
        if (c == EOF) {
          *why = bad + "the file ends inside the " + where;
          return false;
        }
        keyword[peek++] = static_cast<char>(c);
        if (c == 0) break;
      }
      left -= peek;
      const size_t keyLength =
          static_cast<size_t>(std::find(keyword, keyword + peek, '\0') - keyword);
      if (keyLength < peek && std::string_view(keyword, keyLength) == kKeptSettingsKey) {
        if (length > kMaxDeclaredBytes) {
          *why = OverLimit(length);
          return false;
        }
        std::string data(keyword, peek);
        data.resize(length + 4);
        if (std::fread(&data[peek], 1, data.size() - peek, file) != data.size() - peek) {
          *why = bad + "the file ends inside the " + where;
          return false;
        }
        left = 0;
        uLong crc = crc32(0L, head + 4, 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), length);
        if (crc != BigEndian32(reinterpret_cast<const unsigned char*>(data.data()) + length)) {
          *why = "damaged settings chunk (CRC mismatch)";
          return false;
        }
        Found next{type + " " + where, {}};
        const std::string_view rest =
            std::string_view(data).substr(keyLength + 1, length - keyLength - 1);
        if (!ChunkText(type, rest, &next.text, why) || !TakeFound(std::move(next), &found, why)) {
          return false;
        }
      }
    }
    if (left > 0 && !Skip(file, left)) {
      *why = bad + "cannot seek past the " + where;
      return false;
    }
    offset += 8 + uint64_t{length} + 4;
  }
  if (!found) {
    *why = kNoSettings;
    return false;
  }
  *text = std::move(found->text);
  return true;
}
#endif

#ifdef VELORIX_HAVE_EXR
uint32_t LittleEndian32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Reads the header's attributes (name, type, size, value) without
// OpenEXR, which would allocate whatever size an attribute declares: only
// the settings' value is read, every other one skipped by seeking. The
// pixels are not looked at.
bool ReadExr(std::FILE* file, std::string* text, std::string* why) {
  const std::string bad = "not a readable OpenEXR file: ";
  unsigned char head[8];
  if (std::fread(head, 1, 8, file) != 8) {
    *why = bad + "the file ends inside its first 8 bytes";
    return false;
  }
  const uint32_t version = LittleEndian32(head + 4);
  if ((version & 0xff) != 2) {
    *why = bad + "unknown version " + std::to_string(version & 0xff);
    return false;
  }
  const bool multipart = (version & 0x1000) != 0;
  const size_t maxName = (version & 0x400) ? 255 : 31;
  std::optional<Found> found;
  uint64_t offset = 8;
  // A string read up to its NUL, at most max bytes before it.
  const auto readName = [&](std::string* out) {
    out->clear();
    for (;;) {
      const int c = std::fgetc(file);
      if (c == EOF) return false;
      ++offset;
      if (c == 0) return true;
      if (out->size() == maxName) return false;
      out->push_back(static_cast<char>(c));
    }
  };
  for (int part = 0;; ++part) {
    std::string name;
    std::string type;
    bool any = false;
    for (;;) {
      const uint64_t at = offset;
      if (!readName(&name)) {
        *why = bad + "the header ends early or holds a name over " + std::to_string(maxName) +
               " bytes (at byte " + std::to_string(at) + ")";
        return false;
      }
      if (name.empty()) break;
      any = true;
      unsigned char size[4];
      if (!readName(&type) || std::fread(size, 1, 4, file) != 4) {
        *why = bad + "the header ends early (at byte " + std::to_string(at) + ")";
        return false;
      }
      offset += 4;
      const uint32_t length = LittleEndian32(size);
      if (name == kKeptSettingsKey && type == "string") {
        if (length > kMaxDeclaredBytes) {
          *why = OverLimit(length);
          return false;
        }
        Found next{"attribute at byte " + std::to_string(at), std::string(length, '\0')};
        if (std::fread(next.text.data(), 1, length, file) != length) {
          *why = bad + "the header ends early (at byte " + std::to_string(at) + ")";
          return false;
        }
        if (!TakeFound(std::move(next), &found, why)) return false;
      } else if (!Skip(file, length)) {
        *why = bad + "cannot seek past the attribute at byte " + std::to_string(at);
        return false;
      }
      offset += length;
    }
    // One header, or for a multi-part file a list of them ended by an
    // empty one.
    if (!multipart || !any) break;
  }
  if (!found) {
    *why = kNoSettings;
    return false;
  }
  *text = std::move(found->text);
  return true;
}
#endif

}  // namespace

bool ReadKeptSettings(const std::string& path, std::string* text, std::string* why) {
  OpenFailure failure;
  std::FILE* file = OpenRegularFile(path, &failure);
  if (!file) {
    *why = failure.missing ? "cannot open the file" : "cannot open the file: " + failure.why;
    return false;
  }
  const bool ok = ReadKeptSettings(file, text, why);
  std::fclose(file);
  return ok;
}

bool ReadKeptSettings(std::FILE* file, std::string* text, std::string* why) {
  char head[8] = {};
  const size_t n = std::fread(head, 1, sizeof head, file);
  const std::string_view start(head, n);
  if (start.substr(0, kPngSignature.size()) == kPngSignature) {
#ifdef VELORIX_HAVE_PNG
    std::rewind(file);
    return ReadPng(file, text, why);
#else
    *why = "this build of velorix-render reads no PNG files";
    return false;
#endif
  }
  if (start.substr(0, kExrMagic.size()) == kExrMagic) {
#ifdef VELORIX_HAVE_EXR
    std::rewind(file);
    return ReadExr(file, text, why);
#else
    *why = "this build of velorix-render reads no OpenEXR files";
    return false;
#endif
  }
  (void)text;  // unused in a build that reads neither format
  *why = "neither a PNG nor an OpenEXR file";
  return false;
}

}  // namespace vxcli
