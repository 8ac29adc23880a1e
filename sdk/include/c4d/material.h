// Materials and their channels.
#ifndef VELORIX_SDK_C4D_MATERIAL_H
#define VELORIX_SDK_C4D_MATERIAL_H

#include "c4d/binding.h"
#include "c4d/node.h"

namespace c4d {

// The material's channel with that id, or null.
inline VxChannel* GetChannel(Node material, int32_t channelId) noexcept {
  const t_C4DOS_Mt* mt = MtTable();
  if (!material || mt == nullptr || mt->GetChannel == nullptr) return nullptr;
  return mt->GetChannel(material.Get(), channelId);
}

// The shader placed in a channel, or null.
inline Node GetChannelShader(const VxChannel* channel) noexcept {
  const t_C4DOS_Mt* mt = MtTable();
  if (channel == nullptr || mt == nullptr || mt->ChannelGetShader == nullptr) return nullptr;
  return mt->ChannelGetShader(channel);
}

// Inserts shader among the material's shaders after pred (null: first).
inline void InsertShader(Node material, Node shader, Node pred) noexcept {
  const t_C4DOS_Mt* mt = MtTable();
  if (material && shader && mt != nullptr && mt->InsertShader != nullptr)
    mt->InsertShader(material.Get(), shader.Get(), pred.Get());
}

// Updates a material; flags are VX_UPDATE_* bits.
inline void UpdateMaterial(Node material, int32_t flags) noexcept {
  const t_C4DOS_Mt* mt = MtTable();
  if (material && mt != nullptr && mt->Update != nullptr) mt->Update(material.Get(), flags);
}

}  // namespace c4d

#endif
