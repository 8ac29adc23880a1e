/*
 * Opens files without blocking and checks that a module file is whole before the system loader
 * maps it. CheckModuleFile opens a descriptor, has RegularSize confirm the type and give the size,
 * and passes both on to CheckImage, which holds the offsets in the ELF or PE headers against that
 * size. The checks read through a callback, so either format can be checked on any platform; they
 * answer an empty string for a pass and the reason otherwise. OpenRegularFile shares the open and
 * type steps, then wraps the descriptor in a stdio stream.
 */
#include "vxhost/module_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "wide_path.h"

namespace vxhost {

#ifdef _WIN32
std::wstring Widen(const std::string& s) {
  // With length -1 the count includes the terminating NUL: "ab" gives n = 3, and the resize below
  // cuts the result back to 2.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}
#endif

namespace {

// Fields of an image are read as unsigned little- or big-endian integers of
// 2, 4 or 8 bytes from a header copy.
uint64_t Field(const std::vector<unsigned char>& bytes, size_t at, size_t width, bool bigEndian) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    // Picks the most significant byte first in both orders. Little-endian bytes 34 12 at width 2
    // are read as 12, then 34, giving 0x1234. The caller must have read at + width bytes.
    const size_t index = bigEndian ? at + i : at + width - 1 - i;
    v = (v << 8) | bytes[index];
  }
  return v;
}

// offset + count * entry <= size, without overflow.
bool Fits(uint64_t offset, uint64_t count, uint64_t entry, uint64_t size) {
  // This test comes first so that size - offset cannot wrap. Dividing instead of multiplying
  // avoids overflow: size 100, offset 40 and entry 32 leave 60 / 32 = 1, so one entry fits and two
  // do not.
  if (offset > size) return false;
  if (entry != 0 && count > (size - offset) / entry) return false;
  return true;
}

bool ReadBytes(const ReadAtFunc& read, uint64_t offset, size_t n, std::vector<unsigned char>* out) {
  // Replaces the whole content of *out, so indexes into it count from offset, not from the start
  // of the file.
  out->assign(n, 0);
  return n == 0 || read(offset, out->data(), n);
}

std::string Cut(const std::string& what) {
  return "the file ends inside its " + what + " (cut short?)";
}

std::string CheckElf(const ReadAtFunc& read, uint64_t size) {
  std::vector<unsigned char> h;
  // The first 16 bytes have the same layout in every ELF file and tell the class and byte order,
  // which the size and reading of the full header depend on.
  if (size < 16 || !ReadBytes(read, 0, 16, &h)) return "not an ELF file (too short)";
  if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return "not an ELF file";
  const bool is64 = h[4] == 2;
  if (h[4] != 1 && h[4] != 2) return "an ELF file of unknown class";
  if (h[5] != 1 && h[5] != 2) return "an ELF file of unknown byte order";
  const bool be = h[5] == 2;
  const size_t headerSize = is64 ? 64 : 52;
  if (size < headerSize || !ReadBytes(read, 0, headerSize, &h)) return Cut("ELF header");
  const uint64_t phoff = is64 ? Field(h, 32, 8, be) : Field(h, 28, 4, be);
  const uint64_t shoff = is64 ? Field(h, 40, 8, be) : Field(h, 32, 4, be);
  const size_t at = is64 ? 54 : 42;  // e_phentsize, e_phnum, e_shentsize, e_shnum
  const uint64_t phentsize = Field(h, at, 2, be);
  const uint64_t phnum = Field(h, at + 2, 2, be);
  const uint64_t shentsize = Field(h, at + 4, 2, be);
  const uint64_t shnum = Field(h, at + 6, 2, be);
  const uint64_t phdrSize = is64 ? 56 : 32;
  const uint64_t shdrSize = is64 ? 64 : 40;
  if (phnum == 0) return "an ELF file without program headers";
  if (phentsize != phdrSize) return "an ELF file with malformed program headers";
  if (!Fits(phoff, phnum, phentsize, size)) return Cut("program header table");
  // Offset 0 means there is no section table, which is allowed. Linkers commonly put the table
  // near the end of the file, so checking it also notices a lost tail that no segment covers.
  if (shoff != 0) {
    if (shentsize != shdrSize) return "an ELF file with malformed section headers";
    // shnum 0 with a table: the count lives in the first entry; at least
    // that one must be there.
    if (!Fits(shoff, shnum == 0 ? 1 : shnum, shentsize, size)) return Cut("section header table");
  }
  // The entry size has been checked and the count is a 16-bit field, so this buffer stays below 4
  // MB: 65535 * 56 bytes.
  std::vector<unsigned char> ph;
  if (!ReadBytes(read, phoff, static_cast<size_t>(phnum * phentsize), &ph)) {
    return Cut("program header table");
  }
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t p = static_cast<size_t>(i * phentsize);
    const uint64_t type = Field(ph, p, 4, be);
    if (type != 1) continue;  // PT_LOAD: the segments the loader maps
    // The two classes order these fields differently. The size in the file counts here, not the
    // size in memory, which may be larger for zero-filled data.
    const uint64_t offset = is64 ? Field(ph, p + 8, 8, be) : Field(ph, p + 4, 4, be);
    const uint64_t fileSize = is64 ? Field(ph, p + 32, 8, be) : Field(ph, p + 16, 4, be);
    if (!Fits(offset, 1, fileSize, size)) return Cut("loadable segment " + std::to_string(i));
  }
  return "";
}

std::string CheckPe(const ReadAtFunc& read, uint64_t size) {
  std::vector<unsigned char> h;
  if (size < 64 || !ReadBytes(read, 0, 64, &h)) return "not a PE file (too short)";
  if (h[0] != 'M' || h[1] != 'Z') return "not a PE file";
  // The DOS header keeps the offset of the PE signature at 0x3c. PE fields are little-endian,
  // hence false here and below.
  const uint64_t peOffset = Field(h, 0x3c, 4, false);
  // The signature and the COFF file header.
  if (!Fits(peOffset, 1, 24, size) || !ReadBytes(read, peOffset, 24, &h)) return Cut("PE header");
  if (h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0)
    return "not a PE file (no PE signature)";
  // Offsets count from the signature, whose 4 bytes come before the COFF header: the section count
  // sits at 4 + 2 = 6.
  const uint64_t sections = Field(h, 6, 2, false);
  const uint64_t symbolTable = Field(h, 12, 4, false);
  const uint64_t symbols = Field(h, 16, 4, false);
  const uint64_t optionalSize = Field(h, 20, 2, false);
  const uint64_t optional = peOffset + 24;
  if (!Fits(optional, 1, optionalSize, size)) return Cut("optional header");
  const uint64_t table = optional + optionalSize;
  if (!Fits(table, sections, 40, size)) return Cut("section table");
  if (symbolTable != 0) {
    // The COFF symbols, then the string table: its size (4 bytes, counted
    // in it) and its strings; a linker that keeps them puts them last.
    if (!Fits(symbolTable, symbols, 18, size)) return Cut("symbol table");
    // Cannot overflow, as both fields are 32 bits wide and the sum is 64-bit. With the symbols at
    // 1000 and 10 of them, the strings start at 1180.
    const uint64_t strings = symbolTable + symbols * 18;
    // Overwrites h, which is fine only because the header fields needed later are already in
    // locals.
    if (!Fits(strings, 1, 4, size) || !ReadBytes(read, strings, 4, &h)) return Cut("string table");
    if (!Fits(strings, 1, Field(h, 0, 4, false), size)) return Cut("string table");
  }
  std::vector<unsigned char> s;
  if (!ReadBytes(read, table, static_cast<size_t>(sections * 40), &s)) return Cut("section table");
  for (uint64_t i = 0; i < sections; ++i) {
    const size_t e = static_cast<size_t>(i * 40);
    const uint64_t rawSize = Field(s, e + 16, 4, false);
    const uint64_t rawPointer = Field(s, e + 20, 4, false);
    // A section of uninitialised data has no bytes in the file, so its pointer is not looked at.
    if (rawSize != 0 && !Fits(rawPointer, 1, rawSize, size)) {
      return Cut("section " + std::to_string(i));
    }
  }
  return "";
}

std::string TypeName(unsigned mode) {
#ifdef S_IFIFO
  if ((mode & S_IFMT) == S_IFIFO) return "a FIFO";
#endif
  if ((mode & S_IFMT) == S_IFCHR) return "a character device";
#ifdef S_IFBLK
  if ((mode & S_IFMT) == S_IFBLK) return "a block device";
#endif
  if ((mode & S_IFMT) == S_IFDIR) return "a directory";
#ifdef S_IFSOCK
  if ((mode & S_IFMT) == S_IFSOCK) return "a socket";
#endif
  return "not a regular file";
}

// Opens a descriptor on path that never blocks on the open; -1 with *why.
int OpenDescriptor(const std::string& path, std::string* why) {
#ifdef _WIN32
  const int fd = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY);
#else
  // O_NONBLOCK lets a FIFO without a writer open at once, so that RegularSize can then refuse it
  // by type. O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0 && why != nullptr) *why = std::strerror(errno);
  return fd;
}

void CloseDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

// The size of the regular file open on fd; false with *why otherwise.
bool RegularSize(int fd, uint64_t* size, std::string* why) {
#ifdef _WIN32
  struct _stat64 info;
  const int r = _fstat64(fd, &info);
#else
  struct stat info;
  // Asks the open descriptor, not the path, so type and size belong to the file being read even if
  // the path is replaced meanwhile.
  const int r = ::fstat(fd, &info);
#endif
  if (r != 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return false;
  }
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    if (why != nullptr) *why = TypeName(static_cast<unsigned>(info.st_mode));
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// On a platform that is neither Windows nor Linux, CheckModuleFile does not call this, hence the
// attribute.
[[maybe_unused]] bool ReadAtDescriptor(int fd, uint64_t offset, void* buffer, size_t n) {
  char* out = static_cast<char*>(buffer);
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  while (n > 0) {
    // _read answers an int, so each request is held to 1 GiB to keep the count in range.
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int got = _read(fd, out, chunk);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
#else
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // 0 means the file ended before n bytes arrived, which counts as a failure; a shorter read
    // just goes round again.
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
#endif
  return true;
}

}  // namespace

std::string CheckImage(ModuleFormat format, const ReadAtFunc& read, uint64_t size) {
  return format == ModuleFormat::kElf ? CheckElf(read, size) : CheckPe(read, size);
}

// On success the stream owns the descriptor, and fclose closes both. On every failure the
// descriptor is closed here.
std::FILE* OpenRegularFile(const std::string& path, std::string* why) {
  const int fd = OpenDescriptor(path, why);
  if (fd < 0) return nullptr;
  uint64_t size = 0;
  if (!RegularSize(fd, &size, why)) {
    CloseDescriptor(fd);
    return nullptr;
  }
#ifdef _WIN32
  std::FILE* f = _fdopen(fd, "rb");
#else
  // Reads of a regular file never block; the flag only kept the open from it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
#endif
  if (f == nullptr) {
    // errno is read before the close, which may overwrite it.
    if (why != nullptr) *why = std::strerror(errno);
    CloseDescriptor(fd);
  }
  return f;
}

// reason doubles as the verdict: empty means passed. On platforms other than Windows and Linux,
// opening the file and finding it regular is the whole check.
bool CheckModuleFile(const std::string& path, std::string* why) {
  std::string reason;
  const int fd = OpenDescriptor(path, &reason);
  uint64_t size = 0;
  if (fd >= 0 && RegularSize(fd, &size, &reason)) {
#if defined(_WIN32)
    reason = CheckImage(
        ModuleFormat::kPe,
        [fd](uint64_t at, void* b, size_t n) { return ReadAtDescriptor(fd, at, b, n); }, size);
#elif defined(__linux__)
    reason = CheckImage(
        ModuleFormat::kElf,
        [fd](uint64_t at, void* b, size_t n) { return ReadAtDescriptor(fd, at, b, n); }, size);
#endif
  }
  if (fd >= 0) CloseDescriptor(fd);
  if (!reason.empty() && why != nullptr) *why = reason;
  return reason.empty();
}

}  // namespace vxhost
