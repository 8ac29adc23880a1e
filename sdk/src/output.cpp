/*
 * Forwards a message to the host's Output entry with null strings replaced by empty ones, or drops
 * it without one.
 */
#include "c4d/output.h"

#include "c4d/binding.h"

namespace c4d {

void WriteOutput(int32_t audience, int32_t meta, const char* text, const char* file,
                 int32_t line) noexcept {
  const t_C4DOS_Ge* ge = GeTable();
  if (ge == nullptr || ge->Output == nullptr) return;
  ge->Output(audience, meta, text != nullptr ? text : "", file != nullptr ? file : "", line);
}

}  // namespace c4d
