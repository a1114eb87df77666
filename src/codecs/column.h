// Column codecs of the tabular formats: how one column of scalar values is
// written (one constant, indexes into a value list, raw strings, strings
// minus a shared prefix and suffix, or compact JSON), its header line, its
// cells, and reading both back. HVCOL writes and reads them; HVSHR reads them.
//
// Header lines, fields separated by one tab:
//   const <token> | dict <n> <token>*n | str | affix <"prefix"> <"suffix"> | json
// Cells: none for const; the decimal index for dict; the raw string for str;
// the raw string minus prefix and suffix for affix; the token for json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/tokens.h"
#include "json/value.h"

namespace hv {

// The codec an encoder chooses for a column, in terms of its tokens.
struct ColumnCodec {
  struct Const {
    std::string token;
  };
  struct Dict {
    std::vector<std::string> values;   // distinct tokens, in order of first appearance
    std::vector<std::size_t> indexes;  // per row, its token's place in values
  };
  struct Str {};
  struct Affix {
    std::string prefix;
    std::string suffix;
  };
  struct Json {};

  std::variant<Const, Dict, Str, Affix, Json> form;
};

// The codec a decoder reads from a header line, holding JSON values.
struct DecodedCodec {
  struct Const {
    json::Value value;
  };
  struct Dict {
    std::vector<json::Value> values;
  };
  struct Str {};
  struct Affix {
    std::string prefix;
    std::string suffix;
  };
  struct Json {};

  std::variant<Const, Dict, Str, Affix, Json> form;
};

namespace column {

// Returns the compact JSON text of a value.
[[nodiscard]] std::string scalar_token(const json::Value& v);

// Returns the compact JSON string literal of a text, quotes included.
[[nodiscard]] std::string string_token(std::string_view text);

// Returns the decoded content when the text is one JSON string literal (JSON
// whitespace around it allowed), otherwise a copy of the text.
[[nodiscard]] std::string unquote(std::string_view text);

// Returns the codec for a column given as one token per row and whether
// each row's value is a string. Quick mode picks Str or Json without
// counting; scoring mode prices every candidate with the counter.
[[nodiscard]] ColumnCodec choose_codec(std::span<const std::string> tokens,
                                       const std::vector<bool>& is_string,
                                       const TokenCounter& counter, bool quick);

// Returns the counter's count of the header line plus the sum of the
// counts of each cell (the header alone for Const).
[[nodiscard]] std::size_t column_cost(const ColumnCodec& codec, std::span<const std::string> tokens,
                                      const TokenCounter& counter);

// Returns the header line of a codec (no line feed).
[[nodiscard]] std::string codec_header(const ColumnCodec& codec);

// Returns one cell per row, or nothing for Const, whose column has no cells.
// Requires: codec was chosen for these tokens.
[[nodiscard]] std::optional<std::vector<std::string>> render_cells(const ColumnCodec& codec,
                                                                   std::span<const std::string> tokens);

// Reads a header line; nothing when the line is no codec.
[[nodiscard]] std::optional<DecodedCodec> parse_codec(std::string_view line);

// Returns the value of one cell under a codec (Const takes no cell), or
// nothing when the cell is missing or does not decode.
[[nodiscard]] std::optional<json::Value> decode_cell(const DecodedCodec& codec,
                                                     std::optional<std::string_view> cell);

}  // namespace column
}  // namespace hv
