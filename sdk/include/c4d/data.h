// Data values (VxData): an owning wrapper that releases its value, and
// readers for values owned by someone else.
#ifndef VELORIX_SDK_C4D_DATA_H
#define VELORIX_SDK_C4D_DATA_H

#include "c4d/binding.h"

namespace c4d {

// The type of a value (VX_DA_* or a custom data kind); VX_DA_NIL for null.
inline int32_t GetDataType(const VxData* data) noexcept {
  const t_C4DOS_Gd* gd = GdTable();
  if (data == nullptr || gd == nullptr || gd->GetType == nullptr) return VX_DA_NIL;
  return gd->GetType(data);
}

// Pointer into the value's custom data of that kind, or null.
inline void* GetDataCustom(const VxData* data, int32_t kind) noexcept {
  const t_C4DOS_Gd* gd = GdTable();
  if (data == nullptr || gd == nullptr || gd->GetCustomData == nullptr) return nullptr;
  return gd->GetCustomData(data, kind);
}

// The link a link value holds, or null.
inline const VxLink* GetDataLink(const VxData* data) noexcept {
  const t_C4DOS_Gd* gd = GdTable();
  if (data == nullptr || gd == nullptr || gd->GetLink == nullptr) return nullptr;
  return gd->GetLink(data);
}

// A data value of the module's own, released on scope exit.
class GeData {
 public:
  GeData() noexcept {
    const t_C4DOS_Gd* gd = GdTable();
    data_ = (gd != nullptr && gd->Alloc != nullptr) ? gd->Alloc() : nullptr;
  }
  ~GeData() {
    const t_C4DOS_Gd* gd = GdTable();
    if (data_ != nullptr && gd != nullptr && gd->Free != nullptr) gd->Free(data_);
  }
  GeData(const GeData&) = delete;
  GeData& operator=(const GeData&) = delete;

  // False when the host gave no value; every operation then fails.
  bool IsValid() const noexcept { return data_ != nullptr; }
  VxData* Get() noexcept { return data_; }
  const VxData* Get() const noexcept { return data_; }

  int32_t GetType() const noexcept { return GetDataType(data_); }
  void* GetCustomData(int32_t kind) const noexcept { return GetDataCustom(data_, kind); }
  const VxLink* GetLink() const noexcept { return GetDataLink(data_); }

  bool SetInt32(int32_t value) noexcept {
    const t_C4DOS_Gd* gd = GdTable();
    if (data_ == nullptr || gd == nullptr || gd->SetInt32 == nullptr) return false;
    return gd->SetInt32(data_, value) != 0;
  }
  // Stores a deep copy of custom.
  bool SetCustomData(int32_t kind, const void* custom) noexcept {
    const t_C4DOS_Gd* gd = GdTable();
    if (data_ == nullptr || gd == nullptr || gd->SetCustomData == nullptr) return false;
    return gd->SetCustomData(data_, kind, custom) != 0;
  }

 private:
  VxData* data_;
};

}  // namespace c4d

#endif
