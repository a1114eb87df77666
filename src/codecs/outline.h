// Code outline: the declaration lines of a source text (functions, types,
// modules, imports, bindings in many languages) with their line numbers and
// nesting depth, rendered as a budgeted preview for offloaded code. Lossy;
// never decoded.
//
// Declarations and outlines are the caller's. Free functions without state:
// safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// One declaration line of a source text.
struct Decl {
  std::string text;        // the trimmed line, at most 90 characters
  std::size_t line = 0;    // 1-based line number
  std::size_t depth = 0;   // brace depth or indentation steps
};

}  // namespace hv

namespace hv::outline {

// Returns the declarations of the text in line order (possibly none). Lines
// are read as a line reader does: "\r\n" ends a line like "\n", and a final
// line feed opens no empty line.
[[nodiscard]] std::vector<Decl> declarations(std::string_view text);

// Returns "<lines> lines" followed by one line per declaration ("L<line>
// <text>", indented two blanks per depth step, at most 6 steps) while the
// byte budget allows, then a "+<n> more declarations" line; nothing when the
// text has 2 declarations or fewer. The header, the first declaration and
// the overflow line may exceed the budget.
[[nodiscard]] std::optional<std::string> outline(std::string_view text, std::size_t budget);

}  // namespace hv::outline
