// JSON writers. The compact writer is what every wire format that embeds a
// JSON literal uses: no whitespace, keys in stored order, numbers as stored.
//
// Returned strings are the caller's; writers append to the caller's string.
// Free functions without state: safe from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::json {

// How string literals write U+0008 and U+000C: compact as \b and \f,
// canonical as \u0008 and \u000c. Both write ", \, tab, line feed and carriage
// return as two-character escapes, every other character below U+0020 as
// \u00xx with lowercase hex, and everything else (DEL, /, non-ASCII) as is.
enum class Escapes : std::uint8_t { compact, canonical };

// Appends the string literal of s (with its quotes).
void write_string(std::string_view s, std::string& out, Escapes escapes = Escapes::compact);

// Appends the compact JSON text of v.
void write(const Value& v, std::string& out);

// Returns the compact JSON text of v.
[[nodiscard]] std::string to_string(const Value& v);

// Returns the compact string literal of s.
[[nodiscard]] std::string quote(std::string_view s);

namespace detail {
class OutBuffer;
// The same writers over a staging buffer, for writers built on them.
void write_string(std::string_view s, OutBuffer& out, Escapes escapes);
void write(const Value& v, OutBuffer& out);
}  // namespace detail

}  // namespace hv::json
