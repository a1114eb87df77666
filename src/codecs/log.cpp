#include "codecs/log.h"

#include <vector>

#include "codecs/value_column.h"
#include "codecs/wire.h"
#include "unicode/text.h"

namespace hv::log {
namespace {

struct Template {
  std::string text;
  std::size_t holes;  // placeholders: U+0000 is the byte 0 in UTF-8
};

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  wire::Splitter lines(text, '\n');
  const std::string_view header = *lines.next();
  if (!header.starts_with(magic)) return std::nullopt;
  const auto n = wire::parse_unsigned(unicode::trim(header.substr(magic.size())));
  if (!n) return std::nullopt;
  const auto count_line = lines.next();
  if (!count_line) return std::nullopt;
  const auto t = wire::parse_unsigned(*count_line);
  if (!t) return std::nullopt;

  // Templates are kept as they are read: T never sizes a reservation.
  std::vector<Template> templates;
  for (std::uint64_t i = 0; i < *t; ++i) {
    const auto line = lines.next();
    if (!line) return std::nullopt;
    auto literal = wire::read_string_literal(*line);
    if (!literal) return std::nullopt;
    std::size_t holes = 0;
    for (const char c : *literal) holes += c == '\0';
    templates.push_back(Template{std::move(*literal), holes});
  }

  // One short index line can repeat a long template: the first pass charges
  // every line before the second writes any.
  const wire::Splitter index_lines = lines;
  text_columnar::TextOutput out(text.size());
  const auto assemble = [&](text_columnar::TextOutput& o) {
    wire::Splitter left = index_lines;
    for (std::uint64_t j = 0; j < *n; ++j) {
      const auto line = left.next();
      if (!line) return false;
      const std::size_t tab = line->find('\t');
      const auto index = wire::parse_unsigned(line->substr(0, tab));
      if (!index || *index >= templates.size()) return false;
      const Template& tpl = templates[static_cast<std::size_t>(*index)];
      // Every field after the first is one argument, empty ones included.
      const std::string_view args = tab == std::string_view::npos ? std::string_view() : line->substr(tab + 1);
      const std::size_t arg_count = tab == std::string_view::npos ? 0 : wire::count_pieces(args, '\t');
      if (arg_count != tpl.holes) return false;
      if (o.measuring()) {
        const std::size_t arg_bytes = args.size() - (arg_count > 0 ? arg_count - 1 : 0);
        if (!o.charge((j > 0 ? 1 : 0) + (tpl.text.size() - tpl.holes) + arg_bytes)) return false;
        continue;
      }
      if (j > 0) o.push_precharged('\n');
      wire::Splitter fields(args, '\t');
      std::string_view rest = tpl.text;
      for (std::size_t h = 0; h < tpl.holes; ++h) {
        const std::size_t hole = rest.find('\0');
        o.append_precharged(rest.substr(0, hole));
        o.append_precharged(*fields.next());
        rest.remove_prefix(hole + 1);
      }
      o.append_precharged(rest);
    }
    // Nothing may follow the last index line, not even an empty line.
    return left.done();
  };
  return text_columnar::write_twice(out, assemble, [] {});
}

}  // namespace hv::log
