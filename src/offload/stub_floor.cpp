#include "offload/stub_floor.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace hv::offload {
namespace {

bool printable(char c) noexcept { return c > ' ' && c < 0x7f; }
bool letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(char c) noexcept { return letter(c) || (c >= '0' && c <= '9'); }

}  // namespace

// cl100k_base splits text into pieces by its pattern and counts each piece
// on its own, so a text cut where a piece ends counts as its two parts do.
// The pattern never reads behind a piece's start, and no alternative runs
// from a printable character into a tab, nor from a line feed into a
// printable character. So, with every cell printable at both ends, each of
// these stands on its own: the first line with its line feed; a line's
// first cell; a tab and a following cell; the last cell's tab, the cell and
// its line feed; the marker. Over the orders of a line's cells, the count
// of a line of at least two cells is the sum of every cell's count behind a
// tab, corrected for the first cell (no tab) and for the last (with the
// line feed); the floor takes the least correction of each over all cells.
// A tab before a cell that begins with other than a letter is a piece of its
// own; so is a line feed after a letter or digit.
std::optional<std::size_t> cl100k_stub_floor(std::string_view preview, std::string_view marker,
                                             const TokenCounter& cl100k, std::size_t stop_above) {
  if (marker.empty() || !printable(marker.front())) return std::nullopt;
  const std::size_t first_end = preview.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const auto tab = static_cast<std::int64_t>(cl100k.count("\t"));
  const auto line_feed = static_cast<std::int64_t>(cl100k.count("\n"));

  std::int64_t total = static_cast<std::int64_t>(cl100k.count(preview.substr(0, first_end + 1))) +
                       static_cast<std::int64_t>(cl100k.count(marker));
  std::string piece;
  std::vector<std::string_view> cells;
  std::size_t at = first_end + 1;
  while (at <= preview.size()) {
    std::size_t end = preview.find('\n', at);
    if (end == std::string_view::npos) end = preview.size();
    const std::string_view line = preview.substr(at, end - at);
    at = end + 1;
    cells.clear();
    for (std::size_t from = 0;;) {
      const std::size_t t = line.find('\t', from);
      cells.push_back(line.substr(from, t == std::string_view::npos ? std::string_view::npos : t - from));
      if (t == std::string_view::npos) break;
      from = t + 1;
    }
    for (const std::string_view c : cells)
      if (c.empty() || !printable(c.front()) || !printable(c.back())) return std::nullopt;
    if (cells.size() == 1) {
      piece.assign(cells[0]).push_back('\n');
      total += static_cast<std::int64_t>(cl100k.count(piece));
    } else {
      // behind: the cell behind a tab; first: its correction as the first
      // cell; last: its correction as the last.
      std::int64_t line_total = 0;
      std::int64_t first = INT64_MAX;
      std::int64_t last = INT64_MAX;
      for (const std::string_view c : cells) {
        piece.assign(1, '\t').append(c);
        const auto behind = static_cast<std::int64_t>(cl100k.count(piece));
        line_total += behind;
        first = std::min(first, letter(c.front()) ? static_cast<std::int64_t>(cl100k.count(c)) - behind : -tab);
        if (alnum(c.back())) {
          last = std::min(last, line_feed);
        } else {
          piece.push_back('\n');
          last = std::min(last, static_cast<std::int64_t>(cl100k.count(piece)) - behind);
        }
      }
      total += std::max<std::int64_t>(0, line_total + first + last);
    }
    if (total > 0 && static_cast<std::size_t>(total) > stop_above) break;
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(0, total));
}

}  // namespace hv::offload
