#include "platform/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace hv::huge_pages {
namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// A mapping's length: whole pages, not whole huge pages. Every 2 MiB of it
// that is whole can still be one huge page; the last part, if shorter, takes
// small pages, so no more than the buffer's own bytes becomes resident.
std::size_t rounded(std::size_t bytes) noexcept {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

void advise(void* p, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  if (bytes < kFrom || p == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (at + bytes) & ~(kHugePage - 1);
  // Advice only: if the kernel declines, the buffer works as before.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void* map(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2 - kHugePage) throw std::bad_alloc();
  const std::size_t length = rounded(bytes);
  // One huge page more than needed, then the unaligned ends are given back,
  // so that every whole 2 MiB of the array can be one huge page.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + length;
  if (start + length + kHugePage > tail) munmap(reinterpret_cast<void*>(tail), start + length + kHugePage - tail);
#if defined(MADV_HUGEPAGE)
  (void)madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void discard_front(void* p, std::size_t bytes) noexcept {
  const std::size_t whole = bytes & ~(kHugePage - 1);
  if (p != nullptr && whole > 0) (void)madvise(p, whole, MADV_DONTNEED);
}

void unmap(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) munmap(p, rounded(bytes));
}

void shrink(void* p, std::size_t bytes, std::size_t fewer) noexcept {
  const std::size_t keep = rounded(fewer);
  if (keep < rounded(bytes)) munmap(static_cast<char*>(p) + keep, rounded(bytes) - keep);
}

}  // namespace hv::huge_pages
