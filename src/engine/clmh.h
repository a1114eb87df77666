// The atom multiset hash: a 32-byte digest of the multiset of a value's
// atoms that does not depend on their order. Admission compares it before
// the canonical JSON; offload stores use it to tell whether a stored text
// covers a JSON content.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/atom.h"
#include "platform/digest.h"
#include "json/value.h"

namespace hv {

struct Clmh {
  std::array<std::uint8_t, 32> bytes{};  // all zero for no atoms

  // Returns the hash of a list of atoms: the XOR, over the atoms, of
  // BLAKE3(h || n), where h is BLAKE3 of the atom's kind + 1 and its text and
  // n (4 bytes, little-endian) counts the earlier atoms with the same h.
  [[nodiscard]] static Clmh of(std::span<const Atom> atoms);
  // Returns the hash of the atoms of a value, as of(atom::walk(v)) gives it,
  // without collecting the list.
  [[nodiscard]] static Clmh of_value(const json::Value& v);

  friend bool operator==(const Clmh&, const Clmh&) = default;
};

// The atom digests of one value, kept so that the Clmh of a second value
// with the same atoms (a candidate's decoded value against its source) costs
// table lookups instead of BLAKE3 computations. Each distinct atom is hashed
// once, and each occurrence's counted digest once.
class ClmhMemo {
 public:
  // Requires: v outlives the memo (its atom texts are viewed, not copied).
  explicit ClmhMemo(const json::Value& v);

  // Returns the Clmh of the value given at construction.
  [[nodiscard]] const Clmh& clmh() const noexcept { return clmh_; }
  // Returns Clmh::of_value(other), reusing the memo's digests.
  [[nodiscard]] Clmh of_value(const json::Value& other) const;

 private:
  struct Entry {
    std::string_view text;
    std::uint8_t kind;
    digest::Digest h;
    std::size_t first;  // index in counted_ of this atom's digest for n = 0
    std::uint32_t count;
  };
  // Returns the entry of an atom, or -1.
  std::int64_t find(const Atom& a, std::uint64_t hash) const noexcept;

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // open addressing over entries_, index + 1
  std::vector<digest::Digest> counted_;
  Clmh clmh_;
};

}  // namespace hv
