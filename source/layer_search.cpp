#include "layer_search.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "c4d/data.h"
#include "c4d/layers.h"
#include "c4d/memory.h"
#include "c4d_types.h"
#include "parameters.h"

namespace velorix {
namespace {

// An array that starts in the object itself and moves to host storage when
// it outgrows that; a growth the host refuses is reported, and the array is
// then unchanged. For trivially copyable T only.
template <class T, size_t kInline>
class HostArray {
  static_assert(std::is_trivially_copyable_v<T>, "entries are moved with memcpy");

 public:
  HostArray() noexcept = default;
  ~HostArray() {
    if (items_ != inline_) c4d::Free(items_);
  }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  size_t Capacity() const noexcept { return capacity_; }
  // Takes over other's host storage (other must have moved to host storage);
  // other is left empty in its own.
  template <size_t kOther>
  void TakeFrom(HostArray<T, kOther>& other) noexcept {
    if (items_ != inline_) c4d::Free(items_);
    items_ = other.items_;
    capacity_ = other.capacity_;
    other.items_ = other.inline_;
    other.capacity_ = kOther;
  }
  T* Items() noexcept { return items_; }

  // Makes room for capacity entries, keeping the first kept; the others
  // are zero. False when the host refuses.
  bool Resize(size_t capacity, size_t kept) noexcept {
    if (capacity <= capacity_) return true;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    auto* block = static_cast<T*>(c4d::Alloc(capacity * sizeof(T)));
    if (block == nullptr) return false;
    std::memset(static_cast<void*>(block), 0, capacity * sizeof(T));
    if (kept != 0) std::memcpy(static_cast<void*>(block), items_, kept * sizeof(T));
    if (items_ != inline_) c4d::Free(items_);
    items_ = block;
    capacity_ = capacity;
    return true;
  }

 private:
  template <class, size_t>
  friend class HostArray;

  T inline_[kInline] = {};
  T* items_ = inline_;
  size_t capacity_ = kInline;
};

// The layer shaders being searched, outermost first, each with the layer to
// go on with.
struct Frame {
  VxNode* layerShader;
  VxNode* document;
  const VxLayer* next;
};

class FrameStack {
 public:
  bool Empty() const noexcept { return count_ == 0; }
  Frame& Top() noexcept { return frames_.Items()[count_ - 1]; }
  void Pop() noexcept { --count_; }
  bool Push(c4d::Node layerShader) noexcept {
    if (count_ == frames_.Capacity() && !frames_.Resize(frames_.Capacity() * 2, count_))
      return false;
    frames_.Items()[count_++] =
        Frame{layerShader.Get(), layerShader.GetDocument().Get(), c4d::FirstLayer(layerShader)};
    return true;
  }

 private:
  HostArray<Frame, 16> frames_;
  size_t count_ = 0;
};

// The layer shaders entered so far: an open-addressing set of node
// pointers, at most half full.
class EnteredSet {
 public:
  enum class Insert { kAdded, kPresent, kNoStorage };

  Insert Add(VxNode* node) noexcept {
    if (Find(slots_.Items(), slots_.Capacity(), node) != nullptr) return Insert::kPresent;
    if (2 * (count_ + 1) > slots_.Capacity() && !Rehash(2 * slots_.Capacity()))
      return Insert::kNoStorage;
    *Slot(slots_.Items(), slots_.Capacity(), node) = node;
    ++count_;
    return Insert::kAdded;
  }

 private:
  static size_t Hash(VxNode* node, size_t capacity) noexcept {
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20) & (capacity - 1);
  }
  // The slot that holds node, or the empty slot where it would go.
  static VxNode** Slot(VxNode** slots, size_t capacity, VxNode* node) noexcept {
    size_t i = Hash(node, capacity);
    while (slots[i] != nullptr && slots[i] != node) i = (i + 1) & (capacity - 1);
    return &slots[i];
  }
  static VxNode** Find(VxNode** slots, size_t capacity, VxNode* node) noexcept {
    VxNode** slot = Slot(slots, capacity, node);
    return *slot == node ? slot : nullptr;
  }
  bool Rehash(size_t capacity) noexcept {
    HostArray<VxNode*, 1> fresh;
    if (!fresh.Resize(capacity, 0)) return false;
    VxNode** old = slots_.Items();
    for (size_t i = 0; i < slots_.Capacity(); ++i)
      if (old[i] != nullptr) *Slot(fresh.Items(), capacity, old[i]) = old[i];
    slots_.TakeFrom(fresh);
    return true;
  }

  HostArray<VxNode*, 32> slots_;  // a power of two
  size_t count_ = 0;
};

}  // namespace

LayerSearch SearchLayers(c4d::Node layerShader, c4d::Node wanted) noexcept {
  const LayerSearch kUnfinished{nullptr, false};
  c4d::GeData value;  // one for the whole search, released on return
  if (!value.IsValid()) return kUnfinished;
  FrameStack stack;
  EnteredSet entered;
  if (entered.Add(layerShader.Get()) == EnteredSet::Insert::kNoStorage || !stack.Push(layerShader))
    return kUnfinished;
  while (!stack.Empty()) {
    Frame& frame = stack.Top();
    const VxLayer* layer = frame.next;
    if (layer == nullptr) {
      stack.Pop();
      continue;
    }
    frame.next = c4d::NextLayer(layer);
    const c4d::Node document = frame.document;  // frame may move on a push below
    if (c4d::GetLayerKind(layer) != VX_LAYER_KIND_SHADER) continue;
    if (!c4d::GetLayerParameter(layer, VX_LAYER_PARAM_LINK, value)) continue;
    if (value.GetType() != VX_DA_LINK) continue;
    const VxLink* link = value.GetLink();
    if (link == nullptr) continue;
    const c4d::Node shader = c4d::ResolveLink(link, document, 0);
    if (!shader) continue;
    if (wanted ? shader == wanted : shader.GetType() == ID_VELORIX_SHADER)
      return LayerSearch{shader, true};
    if (shader.GetType() != VX_TYPE_LAYER_SHADER) continue;
    switch (entered.Add(shader.Get())) {
      case EnteredSet::Insert::kPresent:  // searched already, or a cycle
        continue;
      case EnteredSet::Insert::kNoStorage:
        return kUnfinished;
      case EnteredSet::Insert::kAdded:
        break;
    }
    if (!stack.Push(shader)) return kUnfinished;
  }
  return LayerSearch{nullptr, true};
}

}  // namespace velorix
