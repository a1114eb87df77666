// A per-thread cache of small heap blocks for JSON trees. A parsed tree is
// freed as a whole shortly after it is built, and the next one is about the
// same shape; keeping the freed blocks in size-class lists lets the next tree
// reuse them instead of going back through malloc and fresh pages. The cache
// holds a bounded number of bytes per thread and is released at thread exit.
#pragma once

#include <cstddef>
#include <new>

namespace hv::json::detail {

void* cached_alloc(std::size_t bytes);
void cached_free(void* p, std::size_t bytes) noexcept;

// Stateless allocator over the block cache; any instance frees what any
// other allocated, on any thread.
template <class T>
struct CachedAllocator {
  using value_type = T;
  CachedAllocator() noexcept = default;
  template <class U>
  CachedAllocator(const CachedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(cached_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { cached_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const CachedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace hv::json::detail
