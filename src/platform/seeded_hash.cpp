#include "platform/seeded_hash.h"

#include <sodium.h>

#include <array>

#include "platform/check.h"

namespace hv::seeded_hash {
namespace {

using Key = std::array<unsigned char, crypto_shorthash_KEYBYTES>;

Key draw_key() noexcept {
  // sodium_init is idempotent and thread-safe; it answers -1 only when the
  // random source cannot be opened, and a table keyed by a guessable key is
  // exactly what this module exists to prevent.
  HV_CHECK(sodium_init() >= 0);
  Key k;
  crypto_shorthash_keygen(k.data());
  return k;
}

const Key& process_key() noexcept {
  static const Key key = draw_key();
  return key;
}

}  // namespace

std::uint64_t of(std::string_view bytes) noexcept {
  static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), process_key().data());
  std::uint64_t h = 0;
  for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) h = (h << 8) | out[i];
  return h;
}

}  // namespace hv::seeded_hash
