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
namespace {

// Reads the lines of a table after its first line: the slack of each, as
// below, or that the cells of one may run together with their neighbours.
class LineReader {
 public:
  explicit LineReader(const TokenCounter& cl100k)
      : cl100k_(cl100k),
        tab_(static_cast<std::int64_t>(cl100k.count("\t"))),
        line_feed_(static_cast<std::int64_t>(cl100k.count("\n"))) {}

  // Adds the slack of one line (without its line feed); returns false when
  // a cell of it is empty or not printable at both ends.
  bool line(std::string_view line) {
    std::int64_t least_first = INT64_MAX, least_last = INT64_MAX, first = 0, last = 0;
    std::size_t tabs = 0;
    for (std::size_t from = 0;; ++tabs) {
      const std::size_t t = line.find('\t', from);
      const std::string_view c = line.substr(from, t == std::string_view::npos ? std::string_view::npos : t - from);
      if (c.empty() || !printable(c.front()) || !printable(c.back())) return false;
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
    return true;
  }

  std::size_t slack = 0;

 private:
  // The correction of a cell as the first: its first piece's count less
  // that of the piece behind a tab. Cells of a column mostly share their
  // first pieces.
  std::int64_t as_first(std::string_view c) {
    if (!letter(c.front())) return -tab_;
    const std::string_view head = c.substr(0, cl100k::piece_end(c, 0));
    if (const auto it = first_of_piece_.find(head); it != first_of_piece_.end()) return it->second;
    piece_.assign(1, '\t').append(head);
    const std::int64_t d =
        static_cast<std::int64_t>(cl100k_.count(head)) - static_cast<std::int64_t>(cl100k_.count(piece_));
    first_of_piece_.emplace(head, d);
    return d;
  }
  // Its correction as the last.
  std::int64_t as_last(std::string_view c) {
    if (alnum(c.back())) return line_feed_;
    piece_.assign(1, '\t').append(c);
    const auto behind = static_cast<std::int64_t>(cl100k_.count(piece_));
    piece_.push_back('\n');
    return static_cast<std::int64_t>(cl100k_.count(piece_)) - behind;
  }

  const TokenCounter& cl100k_;
  std::int64_t tab_, line_feed_;
  std::unordered_map<std::string, std::int64_t, seeded_hash::Hash, std::equal_to<>> first_of_piece_;
  std::string piece_;
};

}  // namespace

std::optional<std::size_t> cl100k_stub_floor(std::string_view preview, std::string_view marker,
                                             const TokenCounter& cl100k, std::size_t stop_above) {
  if (marker.empty() || !printable(marker.front())) return std::nullopt;
  const std::size_t first_end = preview.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  LineReader reader(cl100k);
  std::size_t at = first_end + 1;
  while (at <= preview.size()) {
    std::size_t end = preview.find('\n', at);
    if (end == std::string_view::npos) end = preview.size();
    if (!reader.line(preview.substr(at, end - at))) return std::nullopt;
    at = end + 1;
  }
  const std::size_t slack = reader.slack;
  std::string stub;
  stub.reserve(preview.size() + 1 + marker.size());
  stub.append(preview).append(1, '\n').append(marker);
  if (stop_above > SIZE_MAX - slack) stop_above = SIZE_MAX - slack;
  const std::optional<std::size_t> n = cl100k.count_until_above(stub, stop_above + slack);
  if (!n) return stop_above + 1;
  return *n > slack ? *n - slack : 0;
}

// Every line of the table, with its line feed, stands on its own, as do the
// first line with its line feed and the marker: the stub counts as they do
// one by one.
struct StubFloorOfParts::Lines : LineReader {
  using LineReader::LineReader;
};

StubFloorOfParts::StubFloorOfParts(const TokenCounter& cl100k)
    : cl100k_(cl100k), lines_(std::make_unique<Lines>(cl100k)) {}

StubFloorOfParts::~StubFloorOfParts() = default;

void StubFloorOfParts::lines(std::string_view part) {
  if (!ok_ || part.empty()) return;
  if (part.back() != '\n') {
    ok_ = false;
    return;
  }
  for (std::size_t at = 0; at < part.size();) {
    const std::size_t end = part.find('\n', at);
    if (!lines_->line(part.substr(at, end - at))) {
      ok_ = false;
      return;
    }
    ++line_count_;
    at = end + 1;
  }
  counted_ += cl100k_.count(part);
}

std::optional<std::size_t> StubFloorOfParts::finish(std::string_view first_line, std::string_view marker) const {
  if (!ok_ || line_count_ == 0 || marker.empty() || !printable(marker.front()) ||
      first_line.find('\n') != first_line.size() - 1)
    return std::nullopt;
  const std::size_t n = cl100k_.count(first_line) + counted_ + cl100k_.count(marker);
  return n > lines_->slack ? n - lines_->slack : 0;
}

}  // namespace hv::offload
