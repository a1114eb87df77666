// HVLOCK lock files: package lock files made of "[[package]]" blocks (name,
// version, source, checksum and a dependencies list) read into one JSON
// object per block and written as one HVNEST table; what precedes the first
// block travels verbatim. The engine's third text encoder.
//
//   HVLOCK <f> <p>       f is 1 when the block ended in a line feed; p is the
//                        byte length of the prefix
//   <prefix>             exactly p bytes, usually ending in its own line feed
//   <HVNEST table>       the packages (see nested.h)
// Each package reads back in one canonical form:
//
//   [[package]]
//   name = "..."            name, version, source, checksum when present,
//   dependencies = [        in this order, values as compact JSON; the list
//    "...",                 one item a line, indented by one space
//   ]
//
// with blocks separated by one empty line.
//
// Returned texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::lock {

inline constexpr std::string_view magic = "HVLOCK";

// Returns the HVLOCK text of a lock file whose blocks are all in the
// canonical form (at least three of them), already decoded back to the text
// byte for byte, or nothing otherwise.
[[nodiscard]] std::optional<std::string> encode(std::string_view text);

// Returns the text an HVLOCK wire stands for, or nothing for a bad header, a
// prefix length past the end of the wire or cutting a character, a table
// that is not an array of objects, or output past the decode bound.
[[nodiscard]] std::optional<std::string> decode(std::string_view wire);

// Returns the canonical block of one package object (members other than the
// five above, and a "dependencies" that is not an array, are not written).
[[nodiscard]] std::string build_block(const json::Object& package);

}  // namespace hv::lock
