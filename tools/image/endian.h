// Byte order of 32-bit words, for the file formats that fix theirs.
#ifndef VELORIX_TOOLS_IMAGE_ENDIAN_H
#define VELORIX_TOOLS_IMAGE_ENDIAN_H

#include <cstdint>
#include <cstring>

namespace vximage {

inline bool HostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

inline uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

}  // namespace vximage

#endif
