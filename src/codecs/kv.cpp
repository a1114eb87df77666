/*
 * Decodes an HVKV wire: the header gives the line and key-value counts, the type string marks each
 * line, and the verbatim lines come before the key and value columns. write_twice runs the
 * assembly twice, rewinding both columns between passes, so the whole output is charged before any
 * of it is written.
 */
#include "codecs/kv.h"

#include "codecs/wire.h"

namespace hv::kv {


std::optional<text_columnar::TypeRuns> decode_types(std::string_view text, std::uint64_t n) {
  return text_columnar::parse_type_string(text, n, "KV");
}

std::optional<std::string> decode(std::string_view text) {
  wire::Splitter lines(text, '\n');
  wire::Splitter header(*lines.next(), '\t');
  const auto counts = text_columnar::read_header<2>(header, magic);
  if (!counts) return std::nullopt;
  const auto [n, k] = *counts;

  const auto type_line = lines.next();
  if (!type_line) return std::nullopt;
  const auto runs = decode_types(*type_line, n);
  if (!runs) return std::nullopt;

  // The copy keeps the verbatim lines' place, while the original skips past them to reach the
  // columns.
  wire::Splitter verbatim = lines;
  if (!lines.skip(text_columnar::count_letter(*runs, 'V'))) return std::nullopt;

  std::optional<text_columnar::ValueColumn> sides[2];
  for (auto& side : sides) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    side = text_columnar::decode_value_column(*head, lines, k);
    if (!side) return std::nullopt;
  }
  // More "K" lines than the k values per column would run the columns dry.
  if (text_columnar::count_letter(*runs, 'K') > k) return std::nullopt;

  text_columnar::TextOutput out(text.size());
  // The n - 1 line feeds between output lines are charged up front.
  if (n > 0 && !out.charge(n - 1)) return std::nullopt;
  const auto assemble = [&](text_columnar::TextOutput& o) {
    return text_columnar::assemble_lines(
        o, *runs, 'V', verbatim,
        [&](text_columnar::TextOutput& line, char) {
          return line.append(sides[0]->next()) && line.append("=") && line.append(sides[1]->next());
        },
        [&](char) { return constant(*sides[0]) && constant(*sides[1]); });
  };
  return text_columnar::write_twice(out, assemble, [&] {
    for (auto& side : sides) side->rewind();
  });
}

}  // namespace hv::kv
