// BLAKE3 digests: one-shot, incremental, and as lowercase hex. Every
// certificate, marker id, content key and multiset hash of the library is
// built from these.
//
// Digests and hex texts are the caller's. The free functions keep no state and
// are safe from any thread at once; a Hasher is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <blake3.h>

namespace hv::digest {

using Digest = std::array<std::uint8_t, 32>;

// Incremental BLAKE3 hasher (unkeyed).
class Hasher {
 public:
  Hasher() noexcept { blake3_hasher_init(&state_); }
  void update(const void* data, std::size_t len) noexcept { blake3_hasher_update(&state_, data, len); }
  void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }
  // Returns the digest of everything fed so far; the hasher stays usable.
  Digest finalize() const noexcept;
  void reset() noexcept { blake3_hasher_reset(&state_); }

 private:
  blake3_hasher state_;
};

// Returns the BLAKE3 digest of the bytes.
Digest of(std::string_view bytes) noexcept;

// Computes out[i] = of(inputs[i]) for every input. Inputs of at most one
// block are hashed sixteen at a time where the processor has AVX-512, eight
// at a time with AVX2; max_lanes caps the width (tests use it to reach each
// kernel). Requires: out.size() >= inputs.size().
void of_many(std::span<const std::string_view> inputs, std::span<Digest> out, std::size_t max_lanes = 16) noexcept;

// Appends the 64 lowercase hex characters of a digest to out.
void append_hex(const Digest& d, std::string& out);

// Returns the 64 lowercase hex characters of the BLAKE3 digest of the bytes.
std::string hex_of(std::string_view bytes);

}  // namespace hv::digest
