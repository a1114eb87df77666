#include "tokenizer/count_cache.h"

#include <array>
#include <memory>

#include "platform/seeded_hash.h"

namespace hv::bpe {
namespace {

// Eight 64-bit words from the process's random hash key, drawn once.
const std::array<std::uint64_t, 8>& process_seed() {
  static const std::array<std::uint64_t, 8> seed = [] {
    std::array<std::uint64_t, 8> s{};
    std::uint64_t x = seeded_hash::of("hv::bpe::CountCache");
    for (auto& w : s) {
      // splitmix64 steps spread the one random word over eight.
      x += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = (z ^ (z >> 31)) | 1;  // odd: a key of up to 8 bytes is multiplied by word 1 alone, and loses no bit
    }
    return s;
  }();
  return seed;
}

}  // namespace

CountCache::CountCache() noexcept {
  const auto& s = process_seed();
  for (std::size_t i = 0; i < 8; ++i) seed_[i] = s[i];
}

CountCache& CountCache::local() {
  // A pointer, not the table itself, lives in thread-local storage: a thread
  // that never counts keeps nothing, and the table is freed when its thread
  // ends.
  thread_local std::unique_ptr<CountCache> cache;
  if (!cache) cache.reset(new CountCache());
  return *cache;
}

}  // namespace hv::bpe
