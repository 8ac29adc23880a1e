// A growable list of doubles whose storage comes from the host allocator.
//
// Emptying keeps the storage (a list never shrinks), so a list that is
// refilled to the same length allocates nothing; the storage goes back to the
// host in Release and the destructor. A failed growth leaves the list as it
// was. Reads may run on many threads while nothing writes.
#ifndef VELORIX_SDK_C4D_DOUBLE_LIST_H
#define VELORIX_SDK_C4D_DOUBLE_LIST_H

#include <cstddef>

namespace c4d {

class DoubleList {
 public:
  DoubleList() noexcept = default;
  ~DoubleList() { Release(); }
  DoubleList(const DoubleList&) = delete;
  DoubleList& operator=(const DoubleList&) = delete;

  size_t GetCount() const noexcept { return count_; }
  size_t GetCapacity() const noexcept { return capacity_; }
  bool IsEmpty() const noexcept { return count_ == 0; }
  const double* GetData() const noexcept { return data_; }
  // Unchecked: index must be below GetCount().
  double operator[](size_t index) const noexcept { return data_[index]; }
  // The entries for rewriting in place (sorting); null while nothing is
  // stored.
  double* MutableData() noexcept { return data_; }

  // Appends value; false when the storage could not grow, and then the list
  // is unchanged.
  bool Append(double value) noexcept {
    if (count_ == capacity_ && !Grow()) return false;
    data_[count_++] = value;
    return true;
  }

  // Makes room for at least one more entry (twice the capacity, 16 at
  // first); false when refused, and then the list is unchanged.
  bool Grow() noexcept;

  // Makes room for capacity entries in one block; false when refused, and
  // then the list is unchanged.
  bool Reserve(size_t capacity) noexcept;

  // Length 0, storage kept.
  void Flush() noexcept { count_ = 0; }
  // Keeps the first count entries (no change when count >= GetCount()),
  // storage kept.
  void Truncate(size_t count) noexcept {
    if (count < count_) count_ = count;
  }
  void Reset() noexcept { count_ = 0; }

  // Length 0, storage returned to the host.
  void Release() noexcept;

  // Largest count whose byte size fits in size_t.
  static constexpr size_t kMaxCount = static_cast<size_t>(-1) / sizeof(double);

 private:
  double* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace c4d

#endif
