#include "platform/seeded_hash.h"

#include <sodium.h>

#include <array>

#include "platform/check.h"
#include "platform/siphash.h"

namespace hv::seeded_hash {
namespace {

siphash::Key draw_key() noexcept {
  // sodium_init is idempotent and thread-safe; it answers -1 only when the
  // random source cannot be opened, and a table keyed by a guessable key is
  // exactly what this module exists to prevent.
  HV_CHECK(sodium_init() >= 0);
  std::array<unsigned char, 16> k;
  randombytes_buf(k.data(), k.size());
  return siphash::Key{siphash::detail::load_le64(k.data()), siphash::detail::load_le64(k.data() + 8)};
}

const siphash::Key& process_key() noexcept {
  static const siphash::Key key = draw_key();
  return key;
}

}  // namespace

std::uint64_t of(std::string_view bytes) noexcept { return siphash::hash<1, 3>(process_key(), bytes); }

}  // namespace hv::seeded_hash
