#include "codecs/recordcol.h"

#include <algorithm>
#include <vector>

#include "codecs/value_column.h"
#include "codecs/wire.h"

namespace hv::recordcol {

std::optional<std::string> decode(std::string_view text) {
  text_columnar::LineCursor lines(text);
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
  // Columns of one constant each make a text of one period of k lines
  // repeated: a few bytes of wire can stand for millions of rows, written
  // here in bulk rather than row by row.
  const bool periodic = std::all_of(columns.begin(), columns.end(), [](const text_columnar::ValueColumn& c) {
    return c.form() == text_columnar::ValueColumn::Form::constant;
  });
  if (periodic) {
    std::string period;
    for (const auto& c : columns) (period += c.constant_value()) += '\n';
    const std::uint64_t whole = *n / *k;
    const std::uint64_t rest = *n % *k;
    const auto assemble = [&](text_columnar::TextOutput& o) {
      if (*n == 0) return true;
      // n - 1 line feeds: the last row has none.
      if (rest == 0) {
        return o.append_repeated(period, whole - 1) &&
               o.append(std::string_view(period).substr(0, period.size() - 1));
      }
      if (!o.append_repeated(period, whole)) return false;
      for (std::uint64_t i = 0; i < rest; ++i)
        if ((i > 0 && !o.append("\n")) || !o.append(columns[i].constant_value())) return false;
      return true;
    };
    return text_columnar::write_twice(out, assemble, [] {});
  }
  if (*n > 0 && !out.charge(*n - 1)) return std::nullopt;
  const auto assemble = [&](text_columnar::TextOutput& o) {
    std::size_t column = 0;
    for (std::uint64_t j = 0; j < *n; ++j) {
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
