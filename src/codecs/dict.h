// "[dict]" texts: recurring words (or stretches of whitespace) replaced by
// short codes. Read by verification only; the library writes none. The code
// table is shared with "[lines]" (lines.h).
//
//   [dict]\n
//   <code>=<expansion>\n ...         code table (lines without "=" ignored)
//   --\n                             first "\n--\n" after the first line
//   <body>                           runs that equal a code are expanded
//
// A run is a maximal stretch of Unicode White_Space, or of anything else:
// codes replace whole runs only.
//
// A CodeTable and the views runs() returns point into the text they were read
// from, which must outlive them; decoded texts are the caller's. No state:
// safe from any thread at once, and a table may be read by several at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::dict {

inline constexpr std::string_view magic = "[dict]";

// The codes of a "[dict]" or "[lines]" table and their expansions.
class CodeTable {
 public:
  // Reads the table text (everything between the format's first line and
  // its separator). Lines end at "\n" or "\r\n" and a final line feed opens
  // no line; a line's code is what precedes its first "=", its expansion
  // the rest, and the last line of a code wins. Returns nothing when no
  // line holds "=". The table refers into `text`.
  [[nodiscard]] static std::optional<CodeTable> read(std::string_view text);

  // Returns the expansion of a code, or nothing when it is none.
  [[nodiscard]] std::optional<std::string_view> find(std::string_view code) const noexcept;

 private:
  // Sorted by length, then bytes; one entry per code.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
  // One bit per (first byte, length up to 63) that some code has: most
  // words of a body are no code, and most of them miss here.
  std::array<std::uint64_t, 256> starts_{};
};

// Returns the maximal runs of a text, alternately all White_Space and all
// other characters, in order (none for the empty text). Views into `text`.
[[nodiscard]] std::vector<std::string_view> runs(std::string_view text);

// Returns the text a "[dict]" wire stands for, or nothing when the wire is
// not one or would decode to more than the decode budget of its size.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::dict
