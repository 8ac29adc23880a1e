// The format encoders behind MakeEncoder, and the sample conversions they
// share.
#ifndef VELORIX_TOOLS_OUTPUT_ENCODERS_INTERNAL_H
#define VELORIX_TOOLS_OUTPUT_ENCODERS_INTERNAL_H

#include <memory>
#include <string>

#include "output/encoder.h"

namespace vxout {

std::unique_ptr<Encoder> MakePngEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error);
std::unique_ptr<Encoder> MakeExrEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error);
std::unique_ptr<Encoder> MakePfmEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error);

}  // namespace vxout

#endif
