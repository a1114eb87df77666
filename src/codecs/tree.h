// HVTREE trees: listings drawn with box-drawing prefixes (a directory tree
// as a tree printer draws it) and text indented in steps of four spaces.
// Each drawn prefix becomes two spaces per level, plus "- " for a
// connector; the decoder draws the prefixes again from the depths alone.
// The engine's second text encoder.
//
//   HVTREE<f>            f is 1 when the block ended in a line feed, else 0
//   <2k spaces>- <rest>  a connector line of depth k + 1
//   <2k spaces><rest>    a line indented by k levels (k = 0: a plain line)
// Lines end in "\n", the last one without. The units drawn back are
// "│   " (U+2502 and three spaces) or four spaces per level, and "├── " or
// "└── " for a connector, whichever the entry's later siblings call for.
//
// Returned texts are the caller's; a Line's rest views the piece it was read
// from. Free functions without state: safe from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::tree {

inline constexpr std::string_view magic = "HVTREE";

// Returns the HVTREE text of a drawn or indented tree, already decoded back
// to the text byte for byte, or nothing when the text is not one or its
// prefixes would be drawn back differently.
[[nodiscard]] std::optional<std::string> encode(std::string_view text);

// Returns the text an HVTREE wire stands for, or nothing for a bad first
// line, a line with an odd number of leading spaces, or output past the
// decode bound.
[[nodiscard]] std::optional<std::string> decode(std::string_view wire);

// Returns whether decode(wire) gives text, comparing the output with it as
// it is drawn instead of building it.
[[nodiscard]] bool decodes_to(std::string_view wire, std::string_view text);

namespace detail {

// One line of an HVTREE body as the decoder reads it.
struct Line {
  enum class Kind : std::uint8_t { plain, indent, connector };
  Kind kind;
  std::size_t depth;      // levels, plus one for a connector
  std::string_view rest;  // what follows the spaces (and the "- ")
};

// Reads one body line; nothing when its leading spaces are odd in number.
[[nodiscard]] std::optional<Line> read_line(std::string_view piece) noexcept;

// Returns, for every line of a body (the wire after its first line feed),
// 1 when it is the last of its siblings, else 0: what the first later line
// that decides it says (a connector of the same depth: not last; a
// shallower connector, a plain line, a line indented one level less, or the
// end: last). Meaningful for connector lines only. Nothing when a line has
// an odd number of leading spaces.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> last_flags(std::string_view body);

}  // namespace detail
}  // namespace hv::tree
