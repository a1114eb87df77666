#include "codecs/lines.h"

#include "codecs/budget.h"
#include "codecs/dict.h"
#include "codecs/wire.h"
#include "platform/huge_pages.h"

namespace hv::lines {
namespace {

constexpr std::string_view kSeparator = "\n==\n";

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  if (!text.starts_with(magic) || text.size() <= magic.size() || text[magic.size()] != '\n') return std::nullopt;
  const std::string_view rest = text.substr(magic.size() + 1);
  const std::size_t sep = rest.find(kSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::optional<dict::CodeTable> table = dict::CodeTable::read(rest.substr(0, sep));
  if (!table) return std::nullopt;

  // Body lines are cut at every line feed, so a carriage return stays in
  // its line (and keeps it from matching a code without one) and a final
  // line feed leaves an empty last line.
  codecs::DecodeBudget budget(text.size());
  std::string out;
  const std::string_view body = rest.substr(sep + kSeparator.size());
  huge_pages::reserve(out, body.size());
  wire::Splitter lines(body, '\n');
  bool first = true;
  while (const std::optional<std::string_view> line = lines.next()) {
    const std::string_view piece = table->find(*line).value_or(*line);
    // A code stands for its expansion as often as the body repeats it.
    if (!budget.take_text(out, piece.size() + 1)) return std::nullopt;
    if (!first) out += '\n';
    first = false;
    out += piece;
  }
  return out;
}

}  // namespace hv::lines
