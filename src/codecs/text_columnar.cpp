#include "codecs/text_columnar.h"

#include <vector>

#include "codecs/wire.h"
#include "unicode/unicode.h"

namespace hv::text_columnar {
namespace {

// One piece of a table row: a whole value column, or the spaces that pad a
// cell of cell column `column` to `width` characters.
struct Piece {
  bool pad;
  std::size_t column;  // index into the decoder's columns (cell columns first)
  std::uint64_t width;
};

// Returns the pad in front of or after a cell: the width minus the cell's
// characters, or 0 when the cell is at least that wide.
std::uint64_t pad_length(std::uint64_t width, std::string_view cell) noexcept {
  if (width == 0) return 0;
  // Characters are Unicode scalar values: ASCII counts byte by byte, the
  // rest as the Unicode module decodes it.
  std::size_t ascii = 0;
  while (ascii < cell.size() && static_cast<unsigned char>(cell[ascii]) < 0x80) ++ascii;
  const std::uint64_t chars = ascii + unicode::length(cell.substr(ascii));
  return width > chars ? width - chars : 0;
}

// A row as the decoder assembles it: the pieces that are the same in every
// row (constant columns and their pads) merged into literal text, and the
// rest read per row. A literal is built from its parts only once the whole
// output is known to fit.
struct Step {
  enum class Kind : std::uint8_t { literal, column, pad } kind;
  std::size_t column = 0;
  std::uint64_t width = 0;
  struct Part {
    std::string_view text;
    std::uint64_t spaces;
  };
  std::vector<Part> parts;
  std::string text;
};

// Reads one gap column: a pad form or a value column.
std::optional<Piece> read_gap(std::string_view head, wire::Splitter& lines, std::uint64_t gap, std::uint64_t k,
                              std::uint64_t r, std::vector<ValueColumn>& columns) {
  if (head.size() >= 2 && head[0] == 'P' && head[1] == '\t') {
    wire::Splitter fields(head.substr(2), '\t');
    const auto direction = fields.next();
    const auto width_field = fields.next();
    if (!direction || !width_field) return std::nullopt;
    const auto width = wire::parse_unsigned(*width_field);
    if (!width) return std::nullopt;
    // "<" pads the cell after the gap (right alignment), ">" the cell before
    // it (left alignment); gap 0 has no cell before it and, without a tail
    // column, gap K has none after it.
    std::uint64_t cell;
    if (*direction == "<")
      cell = gap;
    else if (*direction == ">" && gap > 0)
      cell = gap - 1;
    else
      return std::nullopt;
    if (cell >= k) return std::nullopt;
    return Piece{true, static_cast<std::size_t>(cell), *width};
  }
  auto column = decode_value_column(head, lines, r);
  if (!column) return std::nullopt;
  columns.push_back(std::move(*column));
  return Piece{false, columns.size() - 1, 0};
}

}  // namespace

std::optional<TypeRuns> parse_line_map(std::string_view text, std::uint64_t n) {
  return parse_type_string(text, n, "TE");
}

std::optional<std::string> decode(std::string_view text) {
  wire::Splitter lines(text, '\n');
  wire::Splitter header(*lines.next(), '\t');
  const auto counts = read_header<3>(header, magic);
  if (!counts) return std::nullopt;
  const auto [n, k, r] = *counts;
  const bool tail = header.next() == "1";

  const auto type_line = lines.next();
  if (!type_line) return std::nullopt;
  const auto runs = parse_line_map(*type_line, n);
  if (!runs) return std::nullopt;

  wire::Splitter verbatim = lines;
  if (!lines.skip(count_letter(*runs, 'E'))) return std::nullopt;

  // Columns are kept as they are read, so K and R never size a reservation:
  // each column needs its head line, and its values their lines.
  std::vector<ValueColumn> columns;
  for (std::uint64_t j = 0; j < k; ++j) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    auto column = decode_value_column(*head, lines, r);
    if (!column) return std::nullopt;
    columns.push_back(std::move(*column));
  }
  // The K cell columns were all read, so K + 1 gaps cannot wrap.
  const std::uint64_t gaps = tail ? k : k + 1;
  std::vector<Piece> pieces;
  for (std::uint64_t j = 0; j < gaps; ++j) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    const auto gap = read_gap(*head, lines, j, k, r, columns);
    if (!gap) return std::nullopt;
    pieces.push_back(*gap);
    if (j < k) pieces.push_back(Piece{false, static_cast<std::size_t>(j), 0});
  }
  if (tail) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    auto column = decode_value_column(*head, lines, r);
    if (!column) return std::nullopt;
    columns.push_back(std::move(*column));
    pieces.push_back(Piece{false, columns.size() - 1, 0});
  }

  const std::uint64_t rows = count_letter(*runs, 'T');
  if (rows > r) return std::nullopt;

  TextOutput out(text.size());
  if (n > 0 && !out.charge(n - 1)) return std::nullopt;

  // Constant columns and the pads of constant cells give the same text in
  // every row: they are merged into literals, and their bytes for all rows
  // are charged up front (a pad width may be near 2^64). Only the other
  // columns are read per row, and each of their values stands on its own
  // wire bytes, so a row costs work in proportion to wire read or output
  // written, however many constant columns a table has.
  std::vector<Step> plan;
  std::vector<std::size_t> varying;
  if (rows > 0) {
    std::uint64_t literal_bytes = 0;
    for (const Piece& p : pieces) {
      const ValueColumn& c = columns[p.column];
      if (c.form() != ValueColumn::Form::constant) {
        plan.push_back(Step{p.pad ? Step::Kind::pad : Step::Kind::column, p.column, p.width, {}, {}});
        continue;
      }
      if (plan.empty() || plan.back().kind != Step::Kind::literal)
        plan.push_back(Step{Step::Kind::literal, 0, 0, {}, {}});
      const std::string_view value = c.constant_value();
      const Step::Part part = p.pad ? Step::Part{{}, pad_length(p.width, value)} : Step::Part{value, 0};
      const std::uint64_t len = part.text.size() + part.spaces;
      if (len > out.room() - literal_bytes) return std::nullopt;
      literal_bytes += len;
      plan.back().parts.push_back(part);
    }
    if (literal_bytes > 0 && rows > out.room() / literal_bytes) return std::nullopt;
    if (!out.charge(rows * literal_bytes)) return std::nullopt;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].form() != ValueColumn::Form::constant) varying.push_back(i);
  }

  std::vector<std::string_view> current(columns.size());
  const auto assemble = [&](TextOutput& o) {
    return assemble_lines(
        o, *runs, 'E', verbatim,
        [&](TextOutput& line, char) {
          for (std::size_t c : varying) current[c] = columns[c].next();
          for (const Step& s : plan) {
            switch (s.kind) {
              case Step::Kind::literal:
                line.append_precharged(s.text);
                break;
              case Step::Kind::column:
                if (!line.append(current[s.column])) return false;
                break;
              case Step::Kind::pad:
                if (!line.append_spaces(pad_length(s.width, current[s.column]))) return false;
                break;
            }
          }
          return true;
        },
        [&](char) { return varying.empty(); });
  };
  return write_twice(out, assemble, [&] {
    for (ValueColumn& c : columns) c.rewind();
    for (Step& s : plan)
      for (const Step::Part& part : s.parts) {
        s.text.append(part.text);
        s.text.append(static_cast<std::size_t>(part.spaces), ' ');
      }
  });
}

}  // namespace hv::text_columnar
