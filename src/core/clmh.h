// The atom multiset hash: a 32-byte digest of the multiset of a value's
// atoms that does not depend on their order. Admission compares it before
// the canonical JSON; offload stores use it to tell whether a stored text
// covers a JSON content.
//
// A Clmh is a plain value. Safe from any number of threads at once: the count
// table behind of() and of_value() is per thread, kept for the thread's next
// value.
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

}  // namespace hv
