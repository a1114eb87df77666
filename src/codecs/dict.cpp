#include "codecs/dict.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/budget.h"
#include "unicode/unicode.h"

namespace hv::dict {
namespace {

constexpr std::string_view kSeparator = "\n--\n";

// Returns whether the character at i is White_Space and moves i past it.
// ASCII decides in one comparison; everything else asks the property table.
inline bool white_space_at(std::string_view s, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b == ' ' || (b >= '\t' && b <= '\r');
  }
  return unicode::is_white_space(unicode::next(s, i));
}

// Calls f(run) for every maximal run of the text, in order, until f
// returns false; returns whether every run was taken.
template <class F>
bool for_each_run(std::string_view text, F&& f) {
  if (text.empty()) return true;
  std::size_t start = 0;
  std::size_t i = 0;
  bool ws = white_space_at(text, i);
  while (i < text.size()) {
    const std::size_t at = i;
    const bool here = white_space_at(text, i);
    if (here != ws) {
      if (!f(text.substr(start, at - start))) return false;
      start = at;
      ws = here;
    }
  }
  return f(text.substr(start));
}

}  // namespace

std::optional<CodeTable> CodeTable::read(std::string_view text) {
  struct Entry {
    std::string_view code;
    std::string_view expansion;
    std::size_t line;
  };
  std::vector<Entry> found;
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size(); ++n) {
    const std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    // "\r\n" ends a line; a carriage return anywhere else, a last one
    // before the separator included, belongs to the line.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    found.push_back(Entry{line.substr(0, eq), line.substr(eq + 1), n});
  }
  if (found.empty()) return std::nullopt;

  // Sorted by code, then by line: the last entry of each code is the one
  // that counts. Shorter codes sort first, so a lookup compares bytes only
  // with codes of its own length.
  const auto shorter = [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  std::sort(found.begin(), found.end(), [&](const Entry& a, const Entry& b) {
    return a.code != b.code ? shorter(a.code, b.code) : a.line < b.line;
  });
  CodeTable table;
  table.entries_.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (k + 1 != found.size() && found[k + 1].code == found[k].code) continue;
    const std::string_view code = found[k].code;
    table.entries_.emplace_back(code, found[k].expansion);
    if (!code.empty()) table.starts_[static_cast<unsigned char>(code[0])] |= std::uint64_t{1} << std::min<std::size_t>(code.size(), 63);
  }
  return table;
}

std::optional<std::string_view> CodeTable::find(std::string_view code) const noexcept {
  if (!code.empty() &&
      !(starts_[static_cast<unsigned char>(code[0])] >> std::min<std::size_t>(code.size(), 63) & 1))
    return std::nullopt;
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), code, [](const auto& e, std::string_view c) {
    return e.first.size() != c.size() ? e.first.size() < c.size() : e.first < c;
  });
  if (it == entries_.end() || it->first != code) return std::nullopt;
  return it->second;
}

std::vector<std::string_view> runs(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_run(text, [&out](std::string_view run) {
    out.push_back(run);
    return true;
  });
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  if (!text.starts_with(magic) || text.size() <= magic.size() || text[magic.size()] != '\n') return std::nullopt;
  const std::string_view rest = text.substr(magic.size() + 1);
  const std::size_t sep = rest.find(kSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::optional<CodeTable> table = CodeTable::read(rest.substr(0, sep));
  if (!table) return std::nullopt;
  const std::string_view body = rest.substr(sep + kSeparator.size());

  // One short code may stand for a long expansion many times over: every
  // piece is charged before it is appended.
  codecs::DecodeBudget budget(text.size());
  std::string out;
  out.reserve(body.size());
  const bool within = for_each_run(body, [&](std::string_view run) {
    const std::string_view piece = table->find(run).value_or(run);
    if (!budget.take_text(out, piece.size())) return false;
    out += piece;
    return true;
  });
  if (!within) return std::nullopt;
  return out;
}

}  // namespace hv::dict
