// The settings a PNG or OpenEXR file keeps of the render that made it: the
// preset JSON under the key "velorix" (a PNG iTXt, zTXt or tEXt chunk, an EXR
// string attribute), read back for --preset FILE.png|FILE.exr.
#ifndef VELORIX_TOOLS_CLI_KEPT_SETTINGS_H
#define VELORIX_TOOLS_CLI_KEPT_SETTINGS_H

#include <cstdio>
#include <string>
#include <string_view>

namespace vxcli {

// The chunk's keyword and the attribute's name.
constexpr const char* kKeptSettingsKey = "velorix";

// How the two formats begin.
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kExrMagic{"\x76\x2f\x31\x01", 4};

// The settings text of the PNG or EXR file at path (told apart by their
// first bytes). False with *why when the file is neither, is damaged,
// keeps no settings or two of them, declares or inflates to more than
// kMaxPresetFileBytes of them, or this build reads no such files. Reads
// only the chunk or attribute holding the settings into memory; the
// settings may stand anywhere among a PNG's chunks.
// The path is opened as a regular file only (a FIFO or device is refused
// without waiting on it).
bool ReadKeptSettings(const std::string& path, std::string* text, std::string* why);

// The same from a file open at its start.
bool ReadKeptSettings(std::FILE* file, std::string* text, std::string* why);

}  // namespace vxcli

#endif
