// HVSHR shredded values: one JSON value, or an array of them, taken apart by
// shape into a tree of nodes, with the scalars at the leaves stored column
// by column under the column codecs of column.h. Read by verification only;
// the library writes no HVSHR.
//
//   HVSHR V | HVSHR A <n>          root: one value, or an array of n values
//   then one node, depth first, each opening with a one-letter tag line:
//   A   <len>,<len>,...            c arrays over one node of sum(len) values
//   E                              no values at all
//   L   <codec header>             c scalars; a cells line follows unless the
//       <delim><cell><delim>...    codec is const (empty line for c = 0)
//   N   <mask>                     c values, null at 1 bits, over one node
//                                  of the 0-bit count
//   O   <K>, K x "key"\t<mask>     c objects over K nodes, one per key line,
//                                  each of its mask's 1-bit count
//   mask: "*" | "+" | "-" | "+"i,j,... | "-"i,j,...   (c bits; "+": 0s with
//         1s at the indexes; "-" and "*": 1s with 0s at the indexes)
// After the root node the next line, if any, must be empty.
//
// Masks and values returned are the caller's. Free functions without state:
// safe from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace hv::shred {

inline constexpr std::string_view magic = "HVSHR";

// A mask of c bits kept as its sign and the positions that differ from it,
// so that a mask of any length costs only what its line lists.
struct Mask {
  std::uint64_t count = 0;            // c
  bool base = false;                  // the bit everywhere but at `flipped`
  std::vector<std::uint64_t> flipped;  // sorted, distinct, each below count

  // Returns the number of 1 bits.
  [[nodiscard]] std::uint64_t ones() const noexcept {
    return base ? count - flipped.size() : flipped.size();
  }
};

// Reads a mask line of c bits; nothing for an empty line, a first character
// other than "*", "+" or "-", a "*" with anything after it, or an index list
// that is not comma-separated numbers below c.
[[nodiscard]] std::optional<Mask> decode_mask(std::string_view line, std::uint64_t c);

// Returns the value an HVSHR text stands for, or nothing when the text is
// not well formed, would nest deeper than the JSON reader reads, or would
// decode to more than the decode budget of its size.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text);

}  // namespace hv::shred
