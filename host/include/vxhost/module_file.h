// Checks made on a file before the host hands it to the platform's loader
// or reads it for a module: the loader maps a module's segments as its
// headers describe them, and a file cut short (a partial copy or download)
// then faults inside the loader (SIGBUS) instead of failing to load; a FIFO
// or a device given as a file blocks a reader for ever.
#ifndef VXHOST_MODULE_FILE_H
#define VXHOST_MODULE_FILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vxhost {

// Reads n bytes at offset into buffer; false when they cannot be read.
using ReadAtFunc = std::function<bool(uint64_t offset, void* buffer, size_t n)>;

enum class ModuleFormat { kElf, kPe };

// Checks that an image of size bytes, read through read, is a whole file of
// that format: its header, its program headers (ELF) or optional header and
// section table (PE), its section header table (ELF) or COFF symbol table
// (PE), and the file data of every loadable segment (ELF) or section (PE)
// lie inside size. Empty when they do, else the reason.
std::string CheckImage(ModuleFormat format, const ReadAtFunc& read, uint64_t size);

// Opens path for reading in binary mode if it is a regular file. A FIFO or
// a device is opened without blocking and refused, as is a directory.
// Null with *why (when why is not null) otherwise.
std::FILE* OpenRegularFile(const std::string& path, std::string* why);

// The check before the loader: path is a regular file and, on Linux and
// Windows, a whole image of the platform's format (ELF, PE). False with
// *why otherwise.
bool CheckModuleFile(const std::string& path, std::string* why);

}  // namespace vxhost

#endif
