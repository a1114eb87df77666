#include "offload/stub_floor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/seeded_hash.h"
#include "tokenizer/cl100k.h"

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
// its line feed; the marker. A line of at least two cells then counts as
// the sum of its cells behind a tab, corrected for the first cell (no tab)
// and for the last (with the line feed); over the orders of its cells it
// counts at least that sum with the least correction of each kind. The
// floor is the count of the stub as given less, for each line, how far its
// own corrections exceed the least ones.
// A tab before a cell that begins with other than a letter is a piece of its
// own; before a letter it joins the cell's first piece, its run of letters,
// and nothing else. A line feed after a letter or digit is a piece of its
// own.
std::optional<std::size_t> cl100k_stub_floor(std::string_view preview, std::string_view marker,
                                             const TokenCounter& cl100k, std::size_t stop_above) {
  if (marker.empty() || !printable(marker.front())) return std::nullopt;
  const std::size_t first_end = preview.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const auto tab = static_cast<std::int64_t>(cl100k.count("\t"));
  const auto line_feed = static_cast<std::int64_t>(cl100k.count("\n"));

  // The correction of a cell as the first: its first piece's count less
  // that of the piece behind a tab. Cells of a column mostly share their
  // first pieces.
  std::unordered_map<std::string, std::int64_t, seeded_hash::Hash, std::equal_to<>> first_of_piece;
  std::string piece;
  const auto as_first = [&](std::string_view c) -> std::int64_t {
    if (!letter(c.front())) return -tab;
    const std::string_view head = c.substr(0, cl100k::piece_end(c, 0));
    if (const auto it = first_of_piece.find(head); it != first_of_piece.end()) return it->second;
    piece.assign(1, '\t').append(head);
    const std::int64_t d =
        static_cast<std::int64_t>(cl100k.count(head)) - static_cast<std::int64_t>(cl100k.count(piece));
    first_of_piece.emplace(head, d);
    return d;
  };
  // Its correction as the last.
  const auto as_last = [&](std::string_view c) -> std::int64_t {
    if (alnum(c.back())) return line_feed;
    piece.assign(1, '\t').append(c);
    const auto behind = static_cast<std::int64_t>(cl100k.count(piece));
    piece.push_back('\n');
    return static_cast<std::int64_t>(cl100k.count(piece)) - behind;
  };

  std::size_t slack = 0;
  std::size_t at = first_end + 1;
  while (at <= preview.size()) {
    std::size_t end = preview.find('\n', at);
    if (end == std::string_view::npos) end = preview.size();
    const std::string_view line = preview.substr(at, end - at);
    at = end + 1;
    std::int64_t least_first = INT64_MAX, least_last = INT64_MAX, first = 0, last = 0;
    std::size_t tabs = 0;
    for (std::size_t from = 0;; ++tabs) {
      const std::size_t t = line.find('\t', from);
      const std::string_view c = line.substr(from, t == std::string_view::npos ? std::string_view::npos : t - from);
      if (c.empty() || !printable(c.front()) || !printable(c.back())) return std::nullopt;
      const std::int64_t f = as_first(c);
      const std::int64_t l = as_last(c);
      if (tabs == 0) first = f;
      last = l;
      least_first = std::min(least_first, f);
      least_last = std::min(least_last, l);
      if (t == std::string_view::npos) break;
      from = t + 1;
    }
    // A line of one cell has one order.
    if (tabs > 0) slack += static_cast<std::size_t>(first - least_first + last - least_last);
  }
  std::string stub;
  stub.reserve(preview.size() + 1 + marker.size());
  stub.append(preview).append(1, '\n').append(marker);
  if (stop_above > SIZE_MAX - slack) stop_above = SIZE_MAX - slack;
  const std::optional<std::size_t> n = cl100k.count_until_above(stub, stop_above + slack);
  if (!n) return stop_above + 1;
  return *n > slack ? *n - slack : 0;
}

}  // namespace hv::offload
