// Whole images written to and read from files by path, through the streamed
// encoders: for the tests and for small images held in memory.
#ifndef VELORIX_TOOLS_CLI_IMAGE_FILE_H
#define VELORIX_TOOLS_CLI_IMAGE_FILE_H

#include <string>

#include "image/image.h"

namespace vxcli {

// Each writer creates or truncates path and writes the whole image; false
// with *error on any failure (the caller removes the partial file). With an
// alpha plane PNG and OpenEXR write RGBA; PFM refuses it, and every writer
// refuses a plane of the wrong length.
bool WritePng(const vximage::Image& image, int depth, const std::string& path, std::string* error);
bool WriteExr(const vximage::Image& image, const std::string& path, std::string* error);
bool WritePfm(const vximage::Image& image, const std::string& path, std::string* error);

bool WriteImage(const vximage::Image& image, vximage::ImageFormat format, int depth,
                const std::string& path, std::string* error);

// Reads a colour PFM ("PF") of either byte order, rows returned top first.
bool ReadPfm(const std::string& path, vximage::Image* out, std::string* error);

}  // namespace vxcli

#endif
