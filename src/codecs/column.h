// Column codecs of the tabular formats: how one column of scalar values is
// written (one constant, indexes into a value list, raw strings, strings
// minus a shared prefix and suffix, or compact JSON), its header line, its
// cells, and reading both back. HVCOL writes and reads them; HVSHR reads them.
//
// Header lines, fields separated by one tab:
//   const <token> | dict <n> <token>*n | str | affix <"prefix"> <"suffix"> | json
// Cells: none for const; the decimal index for dict; the raw string for str;
// the raw string minus prefix and suffix for affix; the token for json.
//
// Codecs, tokens, cells and values returned are the caller's; a column is only
// read during the call. The functions keep no state: safe from any thread at
// once. A QuickChoice is used by one thread at a time.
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

// A column to encode: one scalar value per row, held by the caller. A row's
// token is scalar_token of its value.
using ColumnValues = std::span<const json::Value* const>;

// Returns the codec of a column. Quick mode takes Str when every value is a
// string holding no tab and no line feed (an empty column too), Json
// otherwise, in one pass and without counting; scoring mode prices Const,
// Dict, Json, Str and Affix with the counter and keeps the cheapest (the
// earlier on a tie).
[[nodiscard]] ColumnCodec choose_codec(ColumnValues column, const TokenCounter& counter, bool quick);

// The quick mode of choose_codec, which needs no counter.
[[nodiscard]] ColumnCodec quick_codec(ColumnValues column);

// Whether a value can be a Str cell: a string holding no tab and no line feed.
[[nodiscard]] bool is_raw_string(const json::Value& v) noexcept;

// The quick mode fed one value at a time, for a caller that walks a table
// row by row (one pass over the records instead of one per column).
class QuickChoice {
 public:
  void add(const json::Value& v) noexcept { raw_ = raw_ && is_raw_string(v); }
  [[nodiscard]] ColumnCodec codec() const {
    return raw_ ? ColumnCodec{ColumnCodec::Str{}} : ColumnCodec{ColumnCodec::Json{}};
  }

 private:
  bool raw_ = true;
};

// Returns the counter's count of the header line plus the sum of the
// counts of each cell (the header alone for Const).
[[nodiscard]] std::size_t column_cost(const ColumnCodec& codec, ColumnValues column,
                                      const TokenCounter& counter);

// Returns the header line of a codec (no line feed).
[[nodiscard]] std::string codec_header(const ColumnCodec& codec);

// Appends the cell of one row: its Dict index, its raw string for Str, its
// raw string minus prefix and suffix for Affix, its token for Json; nothing
// for Const, whose column has no cells. The cell holds no tab and no line
// feed. Requires: codec was chosen for the column that holds value at row.
void append_cell(const ColumnCodec& codec, std::size_t row, const json::Value& value, std::string& out);

// Returns one cell per row, or nothing for Const, whose column has no cells.
// Requires: codec was chosen for this column.
[[nodiscard]] std::optional<std::vector<std::string>> render_cells(const ColumnCodec& codec, ColumnValues column);

// Reads a header line; nothing when the line is no codec.
[[nodiscard]] std::optional<DecodedCodec> parse_codec(std::string_view line);

// Returns the value of one cell under a codec (Const takes no cell), or
// nothing when the cell is missing or does not decode.
[[nodiscard]] std::optional<json::Value> decode_cell(const DecodedCodec& codec,
                                                     std::optional<std::string_view> cell);

}  // namespace column
}  // namespace hv
