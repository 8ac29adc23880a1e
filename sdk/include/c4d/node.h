// Nodes: a non-owning handle over the host's node functions. A null handle
// answers every query with its fallback (type 0, null node) and does nothing.
#ifndef VELORIX_SDK_C4D_NODE_H
#define VELORIX_SDK_C4D_NODE_H

#include "c4d/binding.h"
#include "c4d/container.h"
#include "c4d/data.h"

namespace c4d {

class Node {
 public:
  Node(VxNode* node = nullptr) noexcept : node_(node) {}  // NOLINT: a handle converts freely

  VxNode* Get() const noexcept { return node_; }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  friend bool operator==(Node a, Node b) noexcept { return a.node_ == b.node_; }
  friend bool operator!=(Node a, Node b) noexcept { return a.node_ != b.node_; }

  // Registered type id; 0 for a null node. [thread-safe]
  int32_t GetType() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return (node_ != nullptr && bl != nullptr && bl->GetType != nullptr) ? bl->GetType(node_) : 0;
  }
  BaseContainer GetContainer() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return BaseContainer((node_ != nullptr && bl != nullptr && bl->GetContainer != nullptr)
                             ? bl->GetContainer(node_)
                             : nullptr);
  }
  // The material that holds a shader, also through layer shaders.
  Node GetOwner() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return (node_ != nullptr && bl != nullptr && bl->GetOwner != nullptr) ? bl->GetOwner(node_)
                                                                          : nullptr;
  }
  Node GetDocument() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return (node_ != nullptr && bl != nullptr && bl->GetDocument != nullptr)
               ? bl->GetDocument(node_)
               : nullptr;
  }
  // An independent copy, in no tree (no copy flags, no translation map).
  Node Clone() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return (node_ != nullptr && bl != nullptr && bl->Clone != nullptr)
               ? bl->Clone(node_, 0, nullptr)
               : nullptr;
  }
  // Unlinks the node from its tree.
  void Remove() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    if (node_ != nullptr && bl != nullptr && bl->Remove != nullptr) bl->Remove(node_);
  }
  // Frees a node that is in no tree; the handle must not be used afterwards.
  void Destroy() const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    if (node_ != nullptr && bl != nullptr && bl->Destroy != nullptr) bl->Destroy(node_);
  }
  // The node's own answer; false when nothing could be sent.
  bool SendMessage(int32_t id, void* data) const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return node_ != nullptr && bl != nullptr && bl->SendMessage != nullptr &&
           bl->SendMessage(node_, id, data) != 0;
  }
  // False when the node refuses the value.
  bool SetParameter(const VxDescId& path, const GeData& value, int32_t flags) const noexcept {
    const t_C4DOS_Bl* bl = BlTable();
    return node_ != nullptr && value.IsValid() && bl != nullptr && bl->SetParameter != nullptr &&
           bl->SetParameter(node_, &path, value.Get(), flags) != 0;
  }

 private:
  VxNode* node_;
};

// A one-level description id.
inline VxDescId MakeDescId(int32_t id, int32_t dtype = 0, int32_t creator = 0) noexcept {
  VxDescId path{};
  path.depth = 1;
  path.levels[0].id = id;
  path.levels[0].dtype = dtype;
  path.levels[0].creator = creator;
  return path;
}

// The id of a description id's first level; 0 when it has none.
inline int32_t FirstLevelId(const VxDescId& path) noexcept {
  return path.depth >= 1 ? path.levels[0].id : 0;
}

}  // namespace c4d

#endif
