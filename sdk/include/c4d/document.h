// Documents and their render settings.
#ifndef VELORIX_SDK_C4D_DOCUMENT_H
#define VELORIX_SDK_C4D_DOCUMENT_H

#include "c4d/binding.h"
#include "c4d/node.h"

namespace c4d {

// The document's active render settings, or null.
inline Node GetActiveRenderSettings(Node document) noexcept {
  const t_C4DOS_Dc* dc = DcTable();
  if (!document || dc == nullptr || dc->GetActiveRenderSettings == nullptr) return nullptr;
  return dc->GetActiveRenderSettings(document.Get());
}

}  // namespace c4d

#endif
