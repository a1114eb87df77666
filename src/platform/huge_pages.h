// Transparent huge pages for the large buffers of one call.
//
// glibc maps every block of 32 MiB and more on its own and unmaps it when it
// is freed, so such a buffer's pages are new on every call and each 4 KiB
// page faults in separately: thousands of faults for one input-sized buffer.
// Asking for huge pages before the buffer is first written makes that a few
// dozen. Blocks below that come from the thread's heap, which glibc keeps
// after the call up to about twice that size, and gives back and takes again
// (page by page) above it. Arrays that the library sizes itself can instead
// use Allocator (texts: String), which maps every buffer of kMapFrom bytes
// and more on its own, with huge pages, and unmaps it when it is freed.
//
// Under AddressSanitizer every array comes from malloc, so overflows and uses
// after free are reported.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HV_ARRAYS_MAPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HV_ARRAYS_MAPPED 0
#endif
#endif
#ifndef HV_ARRAYS_MAPPED
#define HV_ARRAYS_MAPPED 1
#endif

namespace hv::huge_pages {

// Blocks of this size and more are mapped on their own by the allocator.
inline constexpr std::size_t kFrom = std::size_t(32) << 20;

// Asks for huge pages on the whole 2 MiB pages inside p[0, bytes) when
// bytes >= kFrom; does nothing otherwise, or where the system has no such
// advice. Call it before the memory is written: pages already touched stay
// as they are.
void advise(void* p, std::size_t bytes) noexcept;

// Makes c's capacity at least n, exactly n when it must grow (a string's own
// reserve() may double instead). A buffer of kFrom bytes or more is advised
// before it receives c's elements, so none of its pages fault in before the
// advice. c is a std::basic_string or std::vector.
template <class C>
void reserve(C& c, std::size_t n) {
  if (n <= c.capacity()) return;
  C grown;
  grown.reserve(n);
  advise(grown.data(), grown.capacity() * sizeof(typename C::value_type));
  if constexpr (requires { grown.append(c.data(), c.size()); })
    grown.append(c.data(), c.size());  // a string's insert would build a copy first
  else
    grown.insert(grown.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
  c.swap(grown);
}

// Makes room for `more` elements after c's end, at least doubling c's
// capacity when it must grow, as appending would.
template <class C>
void make_room(C& c, std::size_t more) {
  const std::size_t need = c.size() + more;
  if (need <= c.capacity()) return;
  reserve(c, need > 2 * c.capacity() ? need : 2 * c.capacity());
}

// Arrays of this size and more get mappings of their own from map().
inline constexpr std::size_t kMapFrom = std::size_t(2) << 20;

// Returns `bytes` (>= kMapFrom) of zeroed memory aligned to 2 MiB, mapped on
// its own and advised for huge pages. Throws std::bad_alloc when the system
// has no memory left. Any thread may unmap what another mapped.
void* map(std::size_t bytes);
// Unmaps what map(bytes) returned; `bytes` must be the same.
void unmap(void* p, std::size_t bytes) noexcept;
// Gives back the pages of what map(bytes) returned past its first `fewer`
// bytes (kMapFrom <= fewer <= bytes), in place: it is then what map(fewer)
// returned.
void shrink(void* p, std::size_t bytes, std::size_t fewer) noexcept;

// Gives back to the system the whole 2 MiB pages of p[0, bytes), where p is
// what map() returned: they read as zeroes afterwards. For an array read once,
// front to back, while something else grows.
void discard_front(void* p, std::size_t bytes) noexcept;

// Allocator of the large arrays of one call (leaf lists, cell pointers, slot
// tables): from kMapFrom bytes through map() and unmap(), below it through
// std::allocator. Stateless: any instance frees what any other allocated.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (HV_ARRAYS_MAPPED && n >= kMapFrom / sizeof(T)) {
      if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
      return static_cast<T*>(map(n * sizeof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (HV_ARRAYS_MAPPED && n >= kMapFrom / sizeof(T))
      unmap(p, n * sizeof(T));
    else
      std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

// A vector whose large buffers come from map().
template <class T>
using Vector = std::vector<T, Allocator<T>>;

// discard_front() of v's first n elements when v's buffer is a mapping of its
// own; nothing otherwise. Elements before n must not be read again.
template <class T>
void discard_front(Vector<T>& v, std::size_t n) noexcept {
  if (HV_ARRAYS_MAPPED && v.capacity() >= kMapFrom / sizeof(T)) discard_front(v.data(), n * sizeof(T));
}

// A string whose large buffers come from map(): for texts of the size of
// the input that the thread's heap would otherwise keep after the call.
using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

}  // namespace hv::huge_pages
