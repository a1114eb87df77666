#include "codecs/recordcol.h"

#include <algorithm>
#include <vector>

#include "codecs/value_column.h"
#include "codecs/wire.h"

namespace hv::recordcol {

std::optional<std::string> decode(std::string_view text) {
  wire::Splitter lines(text, '\n');
  wire::Splitter header(*lines.next(), '\t');
  if (header.next() != magic) return std::nullopt;
  const auto n_field = header.next();
  const auto k_field = header.next();
  if (!n_field || !k_field) return std::nullopt;
  const auto n = wire::parse_unsigned(*n_field);
  const auto k = wire::parse_unsigned(*k_field);
  if (!n || !k || *k == 0) return std::nullopt;

  // Columns are kept as their head lines are read: k never sizes a
  // reservation.
  std::vector<text_columnar::ValueColumn> columns;
  const std::uint64_t per_column = *n / *k;
  const std::uint64_t longer = *n % *k;
  for (std::uint64_t i = 0; i < *k; ++i) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    auto column = text_columnar::decode_value_column(*head, lines, per_column + (i < longer ? 1 : 0));
    if (!column) return std::nullopt;
    columns.push_back(std::move(*column));
  }

  text_columnar::TextOutput out(text.size());
  if (*n > 0 && !out.charge(*n - 1)) return std::nullopt;
  // Columns of one constant each make a text of one period of k rows
  // repeated: a few bytes of wire can stand for millions of rows, so the
  // period is written once and copied.
  const bool periodic = std::all_of(columns.begin(), columns.end(),
                                    [](const text_columnar::ValueColumn& c) { return constant(c); });
  const std::uint64_t periods = *n / *k;
  const auto assemble = [&](text_columnar::TextOutput& o) {
    std::uint64_t j = 0;
    if (periodic && periods > 1) {
      const std::size_t mark = o.mark();
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) o.push_precharged('\n');
        if (!o.append(columns[c].constant_value())) return false;
      }
      if (!o.repeat_line(mark, periods - 1)) return false;
      j = periods * *k;
    }
    std::size_t column = 0;
    for (; j < *n; ++j) {
      if (j > 0) o.push_precharged('\n');
      if (!o.append(columns[column].next())) return false;
      if (++column == columns.size()) column = 0;
    }
    return true;
  };
  return text_columnar::write_twice(out, assemble, [&] {
    for (auto& c : columns) c.rewind();
  });
}

}  // namespace hv::recordcol
