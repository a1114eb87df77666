#include "platform/digest.h"

namespace hv::digest {

Digest Hasher::finalize() const noexcept {
  Digest d;
  blake3_hasher_finalize(&state_, d.data(), d.size());
  return d;
}

Digest of(std::string_view bytes) noexcept {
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
