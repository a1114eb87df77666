#include "codecs/frontlines.h"

#include <cstdint>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "unicode/text.h"

namespace hv::frontlines {

std::optional<std::string> decode(std::string_view text) {
  if (!text.starts_with(magic) || text.size() <= magic.size() || text[magic.size()] != '\n') return std::nullopt;
  const std::string_view rest = text.substr(magic.size() + 1);

  // A few bytes of entry can repeat a long previous line: each line is
  // charged before it is appended.
  codecs::DecodeBudget budget(text.size());
  std::string out;
  out.reserve(rest.size());
  std::size_t prev = 0;  // where the previous decoded line starts in out
  bool first = true;
  // Cut at every line feed: an empty entry (the empty rest, or one after a
  // final line feed) has no space and fails.
  wire::Splitter entries(rest, '\n');
  while (const std::optional<std::string_view> entry = entries.next()) {
    const std::size_t space = entry->find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> k = wire::parse_unsigned(entry->substr(0, space));
    if (!k) return std::nullopt;
    const std::string_view suffix = entry->substr(space + 1);
    // Walking k characters costs no more than the bytes they cover, which
    // are charged next.
    const std::size_t shared = unicode::prefix_chars(std::string_view(out).substr(prev), *k).size();
    // The shared part is copied from out itself: room is made first, so
    // the copy's source stays put.
    if (!budget.take_text(out, shared + suffix.size() + 1)) return std::nullopt;
    const std::size_t from = prev;
    if (!first) out += '\n';
    first = false;
    prev = out.size();
    out.append(out.data() + from, shared);
    out += suffix;
  }
  return out;
}

}  // namespace hv::frontlines
