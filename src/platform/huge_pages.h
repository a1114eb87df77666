// Transparent huge pages for buffers of tens of megabytes.
//
// glibc maps every block of 32 MiB and more on its own and unmaps it when it
// is freed, so such a buffer's pages are new on every call and each 4 KiB
// page faults in separately: thousands of faults for one input-sized buffer.
// Asking for huge pages before the buffer is first written makes that a few
// dozen. Smaller blocks come from the heap, whose pages are reused from call
// to call, and are left as they are.
#pragma once

#include <cstddef>
#include <iterator>

namespace hv::huge_pages {

// Blocks of this size and more are mapped on their own by the allocator.
inline constexpr std::size_t kFrom = std::size_t(32) << 20;

// Asks for huge pages on the whole 2 MiB pages inside p[0, bytes) when
// bytes >= kFrom; does nothing otherwise, or where the system has no such
// advice. Call it before the memory is written: pages already touched stay
// as they are.
void advise(void* p, std::size_t bytes) noexcept;

// c.reserve(n), except that a buffer of kFrom bytes or more is first
// advised and then receives c's elements, so none of its pages fault in
// before the advice. c is a std::string or std::vector.
template <class C>
void reserve(C& c, std::size_t n) {
  if (n <= c.capacity()) return;
  if (n * sizeof(typename C::value_type) < kFrom) {
    c.reserve(n);
    return;
  }
  C grown;
  grown.reserve(n);
  advise(grown.data(), grown.capacity() * sizeof(typename C::value_type));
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

}  // namespace hv::huge_pages
