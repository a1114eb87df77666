#include "engine/clmh.h"

#include <cstring>
#include <unordered_map>

#include "platform/digest.h"

namespace hv {
namespace {

struct DigestHash {
  std::size_t operator()(const digest::Digest& d) const noexcept {
    // BLAKE3 output is uniform: its first bytes are a good hash already.
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

class Accumulator {
 public:
  explicit Accumulator(std::size_t expected) { seen_.reserve(expected); }

  void add(const Atom& a) {
    digest::Hasher hasher;
    const std::uint8_t kind = static_cast<std::uint8_t>(a.kind + 1);
    hasher.update(&kind, 1);
    hasher.update(a.text);
    const digest::Digest h = hasher.finalize();

    std::uint32_t& n = seen_[h];
    std::uint8_t term[36];
    std::memcpy(term, h.data(), 32);
    term[32] = static_cast<std::uint8_t>(n);
    term[33] = static_cast<std::uint8_t>(n >> 8);
    term[34] = static_cast<std::uint8_t>(n >> 16);
    term[35] = static_cast<std::uint8_t>(n >> 24);
    ++n;

    hasher.reset();
    hasher.update(term, sizeof term);
    const digest::Digest d = hasher.finalize();
    for (std::size_t i = 0; i < 32; ++i) acc_.bytes[i] ^= d[i];
  }

  const Clmh& result() const noexcept { return acc_; }

 private:
  Clmh acc_;
  std::unordered_map<digest::Digest, std::uint32_t, DigestHash> seen_;
};

}  // namespace

Clmh Clmh::of(std::span<const Atom> atoms) {
  Accumulator acc(atoms.size());
  for (const Atom& a : atoms) acc.add(a);
  return acc.result();
}

Clmh Clmh::of_value(const json::Value& v) {
  Accumulator acc(atom::count(v));
  atom::for_each(v, [&acc](const Atom& a) { acc.add(a); });
  return acc.result();
}

}  // namespace hv
