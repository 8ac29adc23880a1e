// PNG and OpenEXR files built byte by byte, for the tests of what the tool
// reads back from images: chunks with any length, CRC or position.
#ifndef VELORIX_TESTS_CLI_HOSTILE_IMAGES_H
#define VELORIX_TESTS_CLI_HOSTILE_IMAGES_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>

#include <fstream>
#include <sstream>
#endif

namespace vxtest {

inline std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One chunk; crcDelta spoils the CRC. declared, when given, replaces the
// length field (the data stays as given).
inline std::string PngChunk(const std::string& type, const std::string& data, uint32_t crcDelta = 0,
                            int64_t declared = -1) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  const uint32_t length =
      declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(data.size());
  return BigEndian(length) + type + data + BigEndian(static_cast<uint32_t>(crc) ^ crcDelta);
}

inline std::string Deflate(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), 9);
  out.resize(size);
  return out;
}

enum class TextKind { kTEXt, kZTXt, kITXt, kITXtDeflated };

// A text chunk's type and data as PNG lays them out.
inline std::string PngText(TextKind kind, const std::string& keyword, const std::string& text,
                           uint32_t crcDelta = 0) {
  const std::string key = keyword + std::string(1, '\0');
  switch (kind) {
    case TextKind::kTEXt:
      return PngChunk("tEXt", key + text, crcDelta);
    case TextKind::kZTXt:
      return PngChunk("zTXt", key + std::string(1, '\0') + Deflate(text), crcDelta);
    case TextKind::kITXt:
      return PngChunk("iTXt", key + std::string(4, '\0') + text, crcDelta);
    case TextKind::kITXtDeflated:
      return PngChunk("iTXt", key + std::string("\1\0\0\0", 4) + Deflate(text), crcDelta);
  }
  return {};
}

// A 1x1 grey PNG with the given chunks before and after its image data.
inline std::string Png(const std::vector<std::string>& before,
                       const std::vector<std::string>& after = {}) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += PngChunk("IHDR", BigEndian(1) + BigEndian(1) + std::string("\x08\0\0\0\0", 5));
  for (const std::string& c : before) png += c;
  png += PngChunk("IDAT", Deflate(std::string("\0\x80", 2)));
  for (const std::string& c : after) png += c;
  return png + PngChunk("IEND", "");
}

#ifdef VELORIX_HAVE_EXR
// A 1x1 EXR keeping each text under its name as a string attribute.
inline std::string Exr(const std::vector<std::pair<std::string, std::string>>& attributes,
                       const std::string& scratchPath) {
  Imf::Header header(1, 1);
  header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  for (const auto& a : attributes) header.insert(a.first, Imf::StringAttribute(a.second));
  float y = 0.5f;
  Imf::FrameBuffer frame;
  frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&y), sizeof y, sizeof y));
  {
    Imf::OutputFile file(scratchPath.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(1);
  }
  std::ifstream in(scratchPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The 4-byte size field of the string attribute called name.
inline size_t ExrSizeField(const std::string& exr, const std::string& name) {
  const std::string head = name + std::string(1, '\0') + "string" + std::string(1, '\0');
  const size_t at = exr.find(head);
  return at == std::string::npos ? at : at + head.size();
}
#endif

}  // namespace vxtest

#endif
