// "[fl]" texts: front-coded lines, each written as how many characters it
// shares with the line before, then the rest. Read by verification only;
// the library writes none.
//
//   [fl]\n
//   <k> <suffix>\n ...               one entry per line, no "\n" after the last
//
// k is an unsigned decimal (optional "+"); the line is the first k Unicode
// characters of the previous line (all of it when shorter) and the suffix.
//
// Decoded texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::frontlines {

inline constexpr std::string_view magic = "[fl]";

// Returns the text a "[fl]" wire stands for, or nothing when the wire is not
// one or would decode to more than the decode budget of its size.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::frontlines
