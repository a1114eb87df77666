// Memory for the small blocks of JSON trees: string texts, arrays, member
// lists. A parsed tree is built in one pass and freed as a whole, so each
// thread carves its blocks one after another out of 2 MiB chunks, mapped
// straight from the system and returned to it as soon as every block carved
// from them is freed, on whichever thread. A thread keeps at most
// kKeptPerThread bytes between trees (6 MiB: its current chunk and two
// spares, enough for the tree of a megabyte of JSON to reuse them), and
// returns them when it exits. Blocks above kLargeBlock come from malloc,
// and those of huge_pages::kMapFrom bytes and more are mapped on their own.
// Under AddressSanitizer every block comes from malloc, so a use after free
// is reported.
//
// Consequence for callers: a small value that stays alive keeps the chunk it
// came from mapped. Anything kept across calls (caches, session state) should
// hold plain strings, or values copied out of a tree that dies.
//
// Threads: every function may be called from any thread at once; each thread
// carves from chunks of its own, and a block may be freed on any thread. A
// block is the caller's until it goes back to cached_free.
#pragma once

#include <cstddef>
#include <new>

#include "platform/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define HV_BLOCKS_FROM_CHUNKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HV_BLOCKS_FROM_CHUNKS 0
#endif
#endif
#ifndef HV_BLOCKS_FROM_CHUNKS
#define HV_BLOCKS_FROM_CHUNKS 1
#endif

namespace hv::json::detail {

// False under AddressSanitizer, where every block comes from malloc.
inline constexpr bool kBlocksFromChunks = HV_BLOCKS_FROM_CHUNKS;

inline constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
inline constexpr std::size_t kLargeBlock = std::size_t(64) << 10;
inline constexpr std::size_t kKeptPerThread = 3 * kChunkBytes;

// Returns a block of at least `bytes` bytes, aligned to 16. Throws
// std::bad_alloc when the system has no memory left.
void* cached_alloc(std::size_t bytes);
// Frees a block; `bytes` must be the size it was allocated with.
void cached_free(void* p, std::size_t bytes) noexcept;
// Cuts a block of `bytes` bytes down to its first `fewer` (kLargeBlock <
// fewer <= bytes) and returns it, moved or in place; afterwards it is a
// block of `fewer` bytes. Throws std::bad_alloc, with the block unchanged,
// when a move finds no memory.
void* cached_shrink(void* p, std::size_t bytes, std::size_t fewer);

// While one is alive on a thread, chunks that fall free on that thread go
// back to the system instead of being kept as spares (spares kept before
// stay). For freeing a tree of many chunks while an output of its size
// grows: spares kept then would add to the call's peak, and the next tree
// that large maps chunks of its own anyway. Scopes nest.
class SparesOff {
 public:
  SparesOff() noexcept;
  ~SparesOff();
  SparesOff(const SparesOff&) = delete;
  SparesOff& operator=(const SparesOff&) = delete;

 private:
  [[maybe_unused]] bool was_;  // unused where blocks come from malloc
};

// Returns the chunk bytes the calling thread holds (its current chunk and its
// spares, at most kKeptPerThread), whether or not blocks in them are still
// alive.
[[nodiscard]] std::size_t thread_kept_bytes() noexcept;
// Returns the chunk bytes mapped by all threads together.
[[nodiscard]] std::size_t mapped_bytes() noexcept;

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
    if (HV_ARRAYS_MAPPED && n * sizeof(T) >= huge_pages::kMapFrom) return static_cast<T*>(huge_pages::map(n * sizeof(T)));
    return static_cast<T*>(cached_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (HV_ARRAYS_MAPPED && n * sizeof(T) >= huge_pages::kMapFrom)
      huge_pages::unmap(p, n * sizeof(T));
    else
      cached_free(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const CachedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace hv::json::detail
