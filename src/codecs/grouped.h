// HVGRP listings: path listings (one path per line) and search output
// (path:line:text) with each directory written once per run of lines that
// share it. The engine's first text encoder; verification reads it after
// the line formats.
//
//   HVGRP <f>            f is 1 when the block ended in a line feed, else 0
//   <directory>          sets the current directory (an empty line: none)
//   \t<rest>             one listed line: the current directory, then rest
// Lines end in "\n", the last one without.
//
// Returned texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::grouped {

inline constexpr std::string_view magic = "HVGRP";

// Returns the HVGRP text of a listing or of search output, already decoded
// back to the text byte for byte, or nothing when the text is neither or
// shares no directory between lines.
[[nodiscard]] std::optional<std::string> encode(std::string_view text);

// Returns the text an HVGRP wire stands for, or nothing when its first line
// is not a valid header or its output would pass the decode bound.
[[nodiscard]] std::optional<std::string> decode(std::string_view wire);

// Returns whether decode(wire) gives text, comparing the output with it as
// it is drawn instead of building it.
[[nodiscard]] bool decodes_to(std::string_view wire, std::string_view text);

}  // namespace hv::grouped
