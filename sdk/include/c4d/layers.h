// Layer shaders and links.
#ifndef VELORIX_SDK_C4D_LAYERS_H
#define VELORIX_SDK_C4D_LAYERS_H

#include "c4d/binding.h"
#include "c4d/data.h"
#include "c4d/node.h"

namespace c4d {

inline const VxLayer* FirstLayer(Node layerShader) noexcept {
  const t_C4DOS_Ls* ls = LsTable();
  if (!layerShader || ls == nullptr || ls->FirstLayer == nullptr) return nullptr;
  return ls->FirstLayer(layerShader.Get());
}

inline const VxLayer* NextLayer(const VxLayer* layer) noexcept {
  const t_C4DOS_Ls* ls = LsTable();
  if (layer == nullptr || ls == nullptr || ls->NextLayer == nullptr) return nullptr;
  return ls->NextLayer(layer);
}

// The layer's kind; -1 when it cannot be asked.
inline int32_t GetLayerKind(const VxLayer* layer) noexcept {
  const t_C4DOS_Ls* ls = LsTable();
  if (layer == nullptr || ls == nullptr || ls->GetLayerKind == nullptr) return -1;
  return ls->GetLayerKind(layer);
}

// Reads a layer parameter into out; false when the layer has none.
inline bool GetLayerParameter(const VxLayer* layer, int32_t id, GeData& out) noexcept {
  const t_C4DOS_Ls* ls = LsTable();
  if (layer == nullptr || !out.IsValid() || ls == nullptr || ls->GetLayerParameter == nullptr)
    return false;
  return ls->GetLayerParameter(layer, id, out.Get()) != 0;
}

// The node a link points at inside doc, or null. typeFilter 0: any type.
inline Node ResolveLink(const VxLink* link, Node document, int32_t typeFilter) noexcept {
  const t_C4DOS_Ls* ls = LsTable();
  if (link == nullptr || ls == nullptr || ls->ResolveLink == nullptr) return nullptr;
  return ls->ResolveLink(link, document.Get(), typeFilter);
}

}  // namespace c4d

#endif
