// The host's application output (console).
#ifndef VELORIX_SDK_C4D_OUTPUT_H
#define VELORIX_SDK_C4D_OUTPUT_H

#include <cstdint>

namespace c4d {

// Writes one line to the host's console, tagged with a source location;
// nothing when unbound. [thread-safe]
void WriteOutput(int32_t audience, int32_t meta, const char* text, const char* file,
                 int32_t line) noexcept;

}  // namespace c4d

// Writes text with the location of the statement that uses the macro. Keep
// the statement on one line: that line is what the host shows.
#define VX_OUTPUT(audience, meta, text) \
  ::c4d::WriteOutput((audience), (meta), (text), __FILE__, static_cast<int32_t>(__LINE__))

#endif
