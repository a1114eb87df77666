#include "platform/digest.h"

#include <cstring>

#if defined(HV_BLAKE3_PORTABLE_COMPRESS)
// The reference library's scalar compression function. Built from its
// sources, the library has it; one call is the whole hash of an input of at
// most one block, without the hasher's setup and output stages, and the
// scalar form beats the vector ones on a single block.
extern "C" void blake3_compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[64],
                                                  std::uint8_t block_len, std::uint64_t counter,
                                                  std::uint8_t flags);
#endif

namespace hv::digest {
namespace {

#if defined(HV_BLAKE3_PORTABLE_COMPRESS)
constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr std::uint8_t kChunkStart = 1, kChunkEnd = 2, kRoot = 8;

// The digest of at most 64 bytes: one block that starts and ends the only
// chunk, at the root.
Digest of_block(const void* data, std::size_t len) noexcept {
  std::uint8_t block[64] = {};
  std::memcpy(block, data, len);
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  blake3_compress_in_place_portable(cv, block, static_cast<std::uint8_t>(len), 0, kChunkStart | kChunkEnd | kRoot);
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
  if (bytes.size() <= 64) return of_block(bytes.data(), bytes.size());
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
