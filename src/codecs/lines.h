// "[lines]" texts: recurring whole lines replaced by short codes. Read by
// verification only; the library writes none.
//
//   [lines]\n
//   <code>=<expansion>\n ...         code table, read as for "[dict]"
//   ==\n                             first "\n==\n" after the first line
//   <body>                           split at every "\n"; a line that equals
//                                    a code is its expansion
//
// Decoded texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::lines {

inline constexpr std::string_view magic = "[lines]";

// Returns the text a "[lines]" wire stands for, or nothing when the wire is
// not one or would decode to more than the decode budget of its size.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::lines
