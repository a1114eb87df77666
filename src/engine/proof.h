// The proof recorded for a logged block: its atom count and certificate.
// A Proof is the caller's; proof() keeps no state and is safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::optimize {

struct Proof {
  std::size_t atoms;        // atoms of the JSON value, or words of a text
  std::string certificate;  // certificate::certify of the text
};

// Returns the proof of a text: for JSON the number of atoms of its value,
// otherwise the number of maximal runs of non-White_Space characters.
[[nodiscard]] Proof proof(std::string_view text);

}  // namespace hv::optimize
