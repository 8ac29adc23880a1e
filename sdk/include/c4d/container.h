// A node's settings container. A non-owning handle: the host owns the
// container. Reads of an absent container answer the fallback; writes to it
// fail.
#ifndef VELORIX_SDK_C4D_CONTAINER_H
#define VELORIX_SDK_C4D_CONTAINER_H

#include "c4d/binding.h"
#include "c4d/data.h"

namespace c4d {

class BaseContainer {
 public:
  explicit BaseContainer(VxContainer* bc = nullptr) noexcept : bc_(bc) {}

  VxContainer* Get() const noexcept { return bc_; }
  explicit operator bool() const noexcept { return bc_ != nullptr; }

  double GetFloat(int32_t id, double def = 0.0) const noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return (bc_ != nullptr && t != nullptr && t->GetFloat != nullptr) ? t->GetFloat(bc_, id, def)
                                                                      : def;
  }
  int32_t GetInt32(int32_t id, int32_t def = 0) const noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return (bc_ != nullptr && t != nullptr && t->GetInt32 != nullptr) ? t->GetInt32(bc_, id, def)
                                                                      : def;
  }
  bool GetBool(int32_t id, bool def = false) const noexcept {
    const t_C4DOS_Bc* t = BcTable();
    if (bc_ == nullptr || t == nullptr || t->GetBool == nullptr) return def;
    return t->GetBool(bc_, id, def ? 1 : 0) != 0;
  }
  VxVector GetVector(int32_t id, const VxVector& def = VxVector{0.0, 0.0, 0.0}) const noexcept {
    const t_C4DOS_Bc* t = BcTable();
    VxVector out = def;
    if (bc_ != nullptr && t != nullptr && t->GetVector != nullptr)
      t->GetVector(bc_, id, &def, &out);
    return out;
  }
  // The value under id, owned by the container; null when absent.
  const VxData* GetData(int32_t id) const noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return (bc_ != nullptr && t != nullptr && t->GetData != nullptr) ? t->GetData(bc_, id)
                                                                     : nullptr;
  }
  // Pointer into the custom data of that kind stored under id, or null.
  const void* GetCustomData(int32_t id, int32_t kind) const noexcept {
    return GetDataCustom(GetData(id), kind);
  }

  bool SetFloat(int32_t id, double value) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && t != nullptr && t->SetFloat != nullptr &&
           t->SetFloat(bc_, id, value) != 0;
  }
  bool SetInt32(int32_t id, int32_t value) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && t != nullptr && t->SetInt32 != nullptr &&
           t->SetInt32(bc_, id, value) != 0;
  }
  bool SetBool(int32_t id, bool value) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && t != nullptr && t->SetBool != nullptr &&
           t->SetBool(bc_, id, value ? 1 : 0) != 0;
  }
  bool SetVector(int32_t id, const VxVector& value) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && t != nullptr && t->SetVector != nullptr &&
           t->SetVector(bc_, id, &value) != 0;
  }
  // Stores a copy of value.
  bool SetData(int32_t id, const GeData& value) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && value.IsValid() && t != nullptr && t->SetData != nullptr &&
           t->SetData(bc_, id, value.Get()) != 0;
  }
  // Stores a link to node (which may be null).
  bool SetLink(int32_t id, VxNode* node) noexcept {
    const t_C4DOS_Bc* t = BcTable();
    return bc_ != nullptr && t != nullptr && t->SetLink != nullptr &&
           t->SetLink(bc_, id, node) != 0;
  }

 private:
  VxContainer* bc_;
};

}  // namespace c4d

#endif
