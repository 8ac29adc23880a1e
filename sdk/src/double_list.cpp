/*
 * Manages the host-allocated storage of a list of doubles: Grow picks the next capacity, Reserve
 * moves the elements to a block that large, and Release empties the list.
 */
#include "c4d/double_list.h"

#include <cstring>

#include "c4d/memory.h"

namespace c4d {

bool DoubleList::Reserve(size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  if (capacity > kMaxCount) return false;
  auto* block = static_cast<double*>(Alloc(capacity * sizeof(double)));
  // The old block is still in place here, so a failed allocation leaves the list unchanged.
  if (block == nullptr) return false;
  if (count_ != 0) std::memcpy(block, data_, count_ * sizeof(double));
  Free(data_);
  data_ = block;
  capacity_ = capacity;
  return true;
}

bool DoubleList::Grow() noexcept {
  constexpr size_t kFirstCapacity = 16;
  if (capacity_ >= kMaxCount) return false;
  const size_t wanted = capacity_ == 0              ? kFirstCapacity
                        : capacity_ > kMaxCount / 2 ? kMaxCount
                                                    : capacity_ * 2;
  return Reserve(wanted);
}

void DoubleList::Release() noexcept {
  Free(data_);
  data_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

}  // namespace c4d
