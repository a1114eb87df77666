#include "platform/digest.h"

#include <cstring>

#if defined(HV_BLAKE3_PORTABLE_COMPRESS)
// The reference library's scalar compression function, declared by the
// reference sources' own internal header. Built from its sources, the
// library has it; one call is the whole hash of an input of at most one
// block, without the hasher's setup and output stages, and the scalar form
// beats the vector ones on a single block. The header is C without linkage
// guards; the headers it includes are included first, outside the C block.
#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
extern "C" {
#include <blake3_impl.h>
}
#endif

namespace hv::digest {
namespace {

#if defined(HV_BLAKE3_PORTABLE_COMPRESS)
// The digest of at most one block: a block that starts and ends the only
// chunk, at the root.
Digest of_block(const void* data, std::size_t len) noexcept {
  std::uint8_t block[BLAKE3_BLOCK_LEN] = {};
  std::memcpy(block, data, len);
  std::uint32_t cv[8];
  static_assert(sizeof cv == sizeof IV);
  std::memcpy(cv, IV, sizeof cv);
  blake3_compress_in_place_portable(cv, block, static_cast<std::uint8_t>(len), 0,
                                    static_cast<std::uint8_t>(CHUNK_START | CHUNK_END | ROOT));
  Digest d;
  for (int i = 0; i < 8; ++i) {
    d[4 * i] = static_cast<std::uint8_t>(cv[i]);
    d[4 * i + 1] = static_cast<std::uint8_t>(cv[i] >> 8);
    d[4 * i + 2] = static_cast<std::uint8_t>(cv[i] >> 16);
    d[4 * i + 3] = static_cast<std::uint8_t>(cv[i] >> 24);
  }
  return d;
}
#endif

}  // namespace

Digest Hasher::finalize() const noexcept {
  Digest d;
  blake3_hasher_finalize(&state_, d.data(), d.size());
  return d;
}

Digest of(std::string_view bytes) noexcept {
#if defined(HV_BLAKE3_PORTABLE_COMPRESS)
  if (bytes.size() <= BLAKE3_BLOCK_LEN) return of_block(bytes.data(), bytes.size());
#endif
  Hasher h;
  h.update(bytes);
  return h.finalize();
}

void append_hex(const Digest& d, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 2 * d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[at + 2 * i] = kHex[d[i] >> 4];
    out[at + 2 * i + 1] = kHex[d[i] & 0xF];
  }
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  out.reserve(64);
  append_hex(of(bytes), out);
  return out;
}

}  // namespace hv::digest
