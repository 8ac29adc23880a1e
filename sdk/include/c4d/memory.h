// The host's allocator, and object creation on it.
#ifndef VELORIX_SDK_C4D_MEMORY_H
#define VELORIX_SDK_C4D_MEMORY_H

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "c4d/binding.h"

namespace c4d {

// A block of at least size bytes from the host, or null (also when unbound).
// [thread-safe]
inline void* Alloc(size_t size) noexcept {
  const t_C4DOS_Ge* ge = GeTable();
  return (ge != nullptr && ge->Alloc != nullptr) ? ge->Alloc(size) : nullptr;
}

// Returns a block from Alloc; null is ignored. [thread-safe]
inline void Free(void* block) noexcept {
  const t_C4DOS_Ge* ge = GeTable();
  if (block != nullptr && ge != nullptr && ge->Free != nullptr) ge->Free(block);
}

// Constructs a T in host storage; null when the host gives none. T's
// constructor must not throw: nothing may throw towards the host.
template <class T, class... Args>
T* NewObj(Args&&... args) noexcept {
  static_assert(std::is_nothrow_constructible_v<T, Args...>, "NewObj needs a noexcept constructor");
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "host blocks are aligned for scalars only");
  void* storage = Alloc(sizeof(T));
  if (storage == nullptr) return nullptr;
  return ::new (storage) T(std::forward<Args>(args)...);
}

// Destroys an object made by NewObj and returns its storage; sets the pointer
// to null. Through a base pointer, the virtual destructor finds the most
// derived object, and the class's own operator delete (NodeData's) returns
// its storage to the host.
template <class T>
void DeleteObj(T*& object) noexcept {
  static_assert(std::is_nothrow_destructible_v<T>, "destructors must not throw");
  if (object == nullptr) return;
  if constexpr (std::is_polymorphic_v<T>) {
    static_assert(std::has_virtual_destructor_v<T>,
                  "delete through a base needs a virtual destructor");
    static_assert(std::is_same_v<decltype(&T::operator delete), void (*)(void*) noexcept>,
                  "a polymorphic host object returns its storage through its class's "
                  "operator delete");
    delete object;
  } else {
    object->~T();
    Free(object);
  }
  object = nullptr;
}

}  // namespace c4d

#endif
