#include "json/block_cache.h"

#include <cstdint>
#include <cstdlib>

#include "platform/check.h"

namespace hv::json::detail {
namespace {

// Classes: multiples of 16 bytes up to 256, then powers of two up to 64 KiB.
constexpr std::size_t kSmallStep = 16;
constexpr std::size_t kSmallMax = 256;
constexpr std::size_t kLargeMax = 64 * 1024;
constexpr std::size_t kSmallClasses = kSmallMax / kSmallStep;     // 16
constexpr std::size_t kClasses = kSmallClasses + 8;               // 512 .. 64 KiB
// Bytes a thread keeps for reuse at most.
constexpr std::size_t kCapBytes = std::size_t(64) << 20;

std::size_t class_of(std::size_t bytes) noexcept {
  if (bytes <= kSmallMax) return (bytes + kSmallStep - 1) / kSmallStep - (bytes ? 1 : 0);
  std::size_t c = kSmallClasses;
  std::size_t size = kSmallMax * 2;
  while (size < bytes) {
    size *= 2;
    ++c;
  }
  return c;
}

std::size_t class_size(std::size_t c) noexcept {
  if (c < kSmallClasses) return (c + 1) * kSmallStep;
  return kSmallMax << (c - kSmallClasses + 1);
}

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, so it stays usable after the reaper below has run: blocks freed
// during thread teardown go straight back to malloc.
struct Cache {
  FreeBlock* heads[kClasses];
  std::size_t bytes;
  bool dead;
};

thread_local Cache t_cache{};

struct Reaper {
  void arm() noexcept {}
  ~Reaper() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* b = t_cache.heads[c]) {
        t_cache.heads[c] = b->next;
        std::free(b);
      }
    }
    t_cache.bytes = 0;
    t_cache.dead = true;
  }
};

thread_local Reaper t_reaper;

}  // namespace

void* cached_alloc(std::size_t bytes) {
  if (bytes > kLargeMax) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const std::size_t c = class_of(bytes);
  Cache& cache = t_cache;
  if (FreeBlock* b = cache.heads[c]) {
    cache.heads[c] = b->next;
    cache.bytes -= class_size(c);
    return b;
  }
  void* p = std::malloc(class_size(c));
  if (!p) throw std::bad_alloc();
  return p;
}

void cached_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes > kLargeMax) {
    std::free(p);
    return;
  }
  const std::size_t c = class_of(bytes);
  Cache& cache = t_cache;
  if (cache.dead || cache.bytes + class_size(c) > kCapBytes) {
    std::free(p);
    return;
  }
  t_reaper.arm();  // first use registers the reaper for this thread
  auto* b = static_cast<FreeBlock*>(p);
  b->next = cache.heads[c];
  cache.heads[c] = b;
  cache.bytes += class_size(c);
}

}  // namespace hv::json::detail
