#include "codecs/value_column.h"

#include "codecs/wire.h"
#include "unicode/text.h"

namespace hv::text_columnar {

namespace {

// Calls f(piece) for every non-empty piece of the index line between spaces;
// stops early and returns false when f does.
template <class F>
bool for_each_index(std::string_view line, F&& f) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    if (!f(line.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// Reads a number that decode_value_column has already checked (an optional
// "+" and digits, below 2^64): values are read back without the checks.
std::uint64_t checked_number(std::string_view field) noexcept {
  std::uint64_t n = 0;
  for (const char c : field)
    if (c != '+') n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// Returns whether a front-coded line has its prefix length (a number before
// its first space, which must not be the first byte).
bool is_front_line(std::string_view line) noexcept {
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && space != 0 && wire::parse_unsigned(line.substr(0, space));
}

// Returns the byte length of the first k characters of s (all of s when it
// has fewer); ASCII goes byte by byte, anything else as the Unicode module
// decodes it.
std::size_t prefix_bytes(std::string_view s, std::uint64_t k) noexcept {
  if (k >= s.size()) return s.size();  // no text has more characters than bytes
  std::size_t i = 0;
  while (i < k && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == k) return i;
  return i + unicode::prefix_chars(s.substr(i), static_cast<std::size_t>(k - i)).size();
}

}  // namespace

std::string_view ValueColumn::next() {
  switch (form_) {
    case Form::constant:
      return constant_;
    case Form::dictionary: {
      // The index line was checked whole when the column was read; here it
      // is read again one index at a time, so no list of n indexes is kept.
      while (constant_[index_pos_] == ' ') ++index_pos_;
      std::size_t end = constant_.find(' ', index_pos_);
      if (end == std::string_view::npos) end = constant_.size();
      const std::uint64_t index = checked_number(constant_.substr(index_pos_, end - index_pos_));
      index_pos_ = end;
      return entries_[static_cast<std::size_t>(index)];
    }
    case Form::raw:
      return *lines_.next();
    case Form::front_coded: {
      const std::string_view line = *lines_.next();
      const std::size_t space = line.find(' ');
      // Characters are Unicode scalar values; a prefix longer than the
      // previous value keeps all of it.
      value_.resize(prefix_bytes(value_, checked_number(line.substr(0, space))));
      value_.append(line.substr(space + 1));
      return value_;
    }
  }
  return {};
}

std::optional<ValueColumn> decode_value_column(std::string_view head, wire::Splitter& lines, std::uint64_t n) {
  if (head.empty()) return std::nullopt;
  if (head.size() == 1) {
    if (head[0] != 'R' && head[0] != 'F') return std::nullopt;
    const bool front = head[0] == 'F';
    ValueColumn column(front ? ValueColumn::Form::front_coded : ValueColumn::Form::raw, n, lines);
    if (!front) {
      if (!lines.skip(n)) return std::nullopt;
      return column;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto line = lines.next();
      if (!line || !is_front_line(*line)) return std::nullopt;
    }
    return column;
  }
  if (head[1] != '\t') return std::nullopt;
  const std::string_view rest = head.substr(2);
  if (head[0] == 'C') {
    ValueColumn column(ValueColumn::Form::constant, n, lines);
    column.constant_ = rest;
    return column;
  }
  if (head[0] != 'D') return std::nullopt;
  const auto d = wire::parse_unsigned(rest);
  if (!d) return std::nullopt;
  ValueColumn column(ValueColumn::Form::dictionary, n, lines);
  // Entries are kept only as they are read: a size past the lines left ends
  // with the lines, not with a reservation.
  for (std::uint64_t i = 0; i < *d; ++i) {
    const auto entry = lines.next();
    if (!entry) return std::nullopt;
    column.entries_.push_back(*entry);
  }
  const auto index_line = lines.next();
  if (!index_line) return std::nullopt;
  std::uint64_t count = 0;
  const bool ok = for_each_index(*index_line, [&](std::string_view piece) {
    const auto index = wire::parse_unsigned(piece);
    if (!index || *index >= *d) return false;
    ++count;
    return true;
  });
  if (!ok || count != n) return std::nullopt;
  column.constant_ = *index_line;
  return column;
}

std::optional<TypeRuns> parse_type_string(std::string_view text, std::uint64_t n, std::string_view letters) {
  TypeRuns runs;
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char letter = text[i++];
    if (letters.find(letter) == std::string_view::npos) return std::nullopt;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return std::nullopt;
    const auto count = wire::parse_unsigned(text.substr(digits, i - digits));
    // Counts are added without wrap-around: a run that would carry the
    // total past n fails at once.
    if (!count || *count > n - total) return std::nullopt;
    total += *count;
    if (*count == 0) continue;
    if (!runs.empty() && runs.back().letter == letter)
      runs.back().count += *count;
    else
      runs.push_back(Run{letter, *count});
  }
  if (total != n) return std::nullopt;
  return runs;
}

std::uint64_t count_letter(const TypeRuns& runs, char letter) noexcept {
  std::uint64_t total = 0;
  for (const Run& r : runs)
    if (r.letter == letter) total += r.count;
  return total;
}

}  // namespace hv::text_columnar
