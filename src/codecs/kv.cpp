#include "codecs/kv.h"

#include "codecs/wire.h"

namespace hv::kv {

using text_columnar::LineCursor;
using text_columnar::Run;

std::optional<text_columnar::TypeRuns> decode_types(std::string_view text, std::uint64_t n) {
  return text_columnar::parse_type_string(text, n, "KV");
}

std::optional<std::string> decode(std::string_view text) {
  LineCursor lines(text);
  wire::Splitter header(*lines.next(), '\t');
  if (header.next() != magic) return std::nullopt;
  const auto n_field = header.next();
  const auto k_field = header.next();
  if (!n_field || !k_field) return std::nullopt;
  const auto n = wire::parse_unsigned(*n_field);
  const auto k = wire::parse_unsigned(*k_field);
  if (!n || !k) return std::nullopt;

  const auto type_line = lines.next();
  if (!type_line) return std::nullopt;
  const auto runs = decode_types(*type_line, *n);
  if (!runs) return std::nullopt;

  LineCursor verbatim = lines;
  if (!lines.skip(text_columnar::count_letter(*runs, 'V'))) return std::nullopt;

  std::optional<text_columnar::ValueColumn> sides[2];
  for (auto& side : sides) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    side = text_columnar::decode_value_column(*head, lines, *k);
    if (!side) return std::nullopt;
  }
  if (text_columnar::count_letter(*runs, 'K') > *k) return std::nullopt;

  text_columnar::TextOutput out(text.size());
  if (*n > 0 && !out.charge(*n - 1)) return std::nullopt;
  const auto assemble = [&](text_columnar::TextOutput& o) {
    LineCursor lines_left = verbatim;
    bool first = true;
    for (const Run& run : *runs) {
      for (std::uint64_t i = 0; i < run.count; ++i) {
        if (!first) o.push_precharged('\n');
        first = false;
        if (run.letter == 'V') {
          if (!o.append(*lines_left.next())) return false;
          continue;
        }
        if (!o.append(sides[0]->next()) || !o.append("=") || !o.append(sides[1]->next())) return false;
      }
    }
    return true;
  };
  return text_columnar::write_twice(out, assemble, [&] {
    for (auto& side : sides) side->rewind();
  });
}

}  // namespace hv::kv
