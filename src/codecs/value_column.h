// Value columns and type strings: the two pieces that the aligned-table
// (HVTC), search (HVGREP), key-value (HVKV) and record (HVREC) formats are
// built from. The library only reads them.
//
// A value column is a head line and the lines its form needs; the enclosing
// format says how many values (n) it holds:
//   C\t<v>          n copies of v (everything after the first tab)
//   D\t<d>          d entry lines, then one line of n space-separated indexes
//   R               n lines, each value whole
//   F               n lines "<k> <suffix>": the first k characters of the
//                   previous value (the first previous value is empty), then
//                   the suffix
// A type string gives the kind of every output line as runs: one letter of
// the format's set and a decimal count per run ("T2E1"), the counts adding
// up to the declared line count.
//
// Neither is ever expanded in full: a column is read back one value at a time
// as the enclosing decoder assembles its output, and a type string stays a
// list of runs. Decoders assemble twice through a TextOutput: once to charge
// every byte to the decode budget, then, when it fits, to write.
//
// A LineCursor or ValueColumn views the wire, which must outlive it; each
// cursor, column and TextOutput belongs to one decode, on one thread. The free
// functions keep no state: safe from any number of threads at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "platform/check.h"
#include "platform/huge_pages.h"

namespace hv::text_columnar {

// One value column as the wire holds it: a constant, dictionary entries with
// their index line, or the range of its raw or front-coded lines. Its values
// are read back in order with next(). Views (the column's own and those that
// next() returns) point into the wire, which must outlive the column; a
// front-coded value points into the column and lasts until the next call.
class ValueColumn {
 public:
  enum class Form : std::uint8_t { constant, dictionary, raw, front_coded };

  // Returns the number of values.
  [[nodiscard]] std::uint64_t size() const noexcept { return n_; }
  [[nodiscard]] Form form() const noexcept { return form_; }
  // Returns the value of a constant column. Requires: form() is constant.
  [[nodiscard]] std::string_view constant_value() const noexcept { return constant_; }
  // Returns the next value in column order. Requires: fewer than size()
  // values have been read.
  [[nodiscard]] std::string_view next();
  // Goes back to the first value.
  void rewind() noexcept {
    lines_ = start_;
    index_pos_ = 0;
    value_.clear();
  }

 private:
  friend std::optional<ValueColumn> decode_value_column(std::string_view, wire::Splitter&, std::uint64_t);

  ValueColumn(Form form, std::uint64_t n, wire::Splitter lines) noexcept
      : form_(form), n_(n), start_(lines), lines_(lines) {}

  Form form_;
  std::uint64_t n_;
  wire::Splitter start_;                   // raw and front-coded: at the first value line
  wire::Splitter lines_;                   // raw and front-coded: at the next value line
  std::string_view constant_;              // constant: the value; dictionary: the index line
  std::size_t index_pos_ = 0;              // dictionary: how far the index line has been read
  std::vector<std::string_view> entries_;  // dictionary entries
  std::string value_;                      // front-coded: the last value rebuilt
};

// Reads a value column of n values from its head line and the lines after
// it, and leaves `lines` after the last line the column uses. Returns nothing
// for a head line of no form or a column that the lines do not complete or
// that does not read back to exactly n values. Every line is checked here:
// reading the values back with next() cannot fail.
[[nodiscard]] std::optional<ValueColumn> decode_value_column(std::string_view head, wire::Splitter& lines,
                                                             std::uint64_t n);

// The output of a text decoder, written in two passes over the same
// assembly. The first pass only measures, charging the decode budget, so a
// wire that would decode past the bound is refused before any output is
// allocated; the second writes into a string reserved to the exact size.
// Bytes a decoder charges up front for the whole output (line feeds, text
// repeated in every row) go through the `precharged` calls.
class TextOutput {
 public:
  explicit TextOutput(std::size_t wire_bytes) noexcept : budget_(wire_bytes) {}

  // Charges n bytes that precharged calls will write; false past the bound.
  [[nodiscard]] bool charge(std::uint64_t n) noexcept {
    return n <= SIZE_MAX && budget_.take(static_cast<std::size_t>(n));
  }
  // Returns the bytes the budget still allows.
  [[nodiscard]] std::uint64_t room() const noexcept { return budget_.limit() - budget_.used(); }

  [[nodiscard]] bool append(std::string_view s) {
    if (measuring_) return budget_.take(s.size());
    out_.append(s);
    return true;
  }
  [[nodiscard]] bool append_spaces(std::uint64_t n) {
    if (measuring_) return charge(n);
    out_.append(static_cast<std::size_t>(n), ' ');
    return true;
  }
  // Where the next line starts: a position in the output when writing, the
  // bytes charged so far when measuring.
  [[nodiscard]] std::size_t mark() const noexcept { return measuring_ ? budget_.used() : out_.size(); }
  // Repeats the line written since `mark` `times` more times, a line feed
  // before each copy (the caller charged the line feeds, as for any line).
  // Measuring charges what the line charged, once per copy; writing doubles
  // what it has copied, so a run of a million equal lines costs a few
  // large copies.
  [[nodiscard]] bool repeat_line(std::size_t mark, std::uint64_t times) {
    if (measuring_) {
      const std::size_t charged = budget_.used() - mark;
      if (charged == 0) return true;
      return times <= room() / charged && charge(times * charged);
    }
    const std::size_t line = out_.size() - mark;
    const std::size_t unit = line + 1;
    const std::size_t total = static_cast<std::size_t>(times) * unit;
    if (total == 0) return true;
    const std::size_t start = out_.size();
    out_.resize(start + total);
    char* const base = out_.data() + start;
    base[0] = '\n';
    std::memcpy(base + 1, out_.data() + mark, line);
    for (std::size_t done = unit; done < total;) {
      const std::size_t n = std::min(done, total - done);
      std::memcpy(base + done, base, n);
      done += n;
    }
    return true;
  }
  void append_precharged(std::string_view s) {
    if (!measuring_) out_.append(s);
  }
  void push_precharged(char c) {
    if (!measuring_) out_.push_back(c);
  }

  // Ends the measuring pass: the writing pass follows.
  void start_writing() {
    measuring_ = false;
    huge_pages::reserve(out_, budget_.used());
  }
  [[nodiscard]] bool measuring() const noexcept { return measuring_; }
  [[nodiscard]] std::size_t measured() const noexcept { return budget_.used(); }
  [[nodiscard]] std::size_t written() const noexcept { return out_.size(); }
  [[nodiscard]] std::string take() noexcept { return std::move(out_); }

 private:
  codecs::DecodeBudget budget_;
  bool measuring_ = true;
  std::string out_;
};

// Runs `assemble(out)` (which returns false to refuse) once to measure and
// once to write, calling `rewind()` in between; returns the written text.
template <class Assemble, class Rewind>
[[nodiscard]] std::optional<std::string> write_twice(TextOutput& out, Assemble&& assemble, Rewind&& rewind) {
  if (!assemble(out)) return std::nullopt;
  rewind();
  out.start_writing();
  // The second pass reads what the first read, and writes what it measured.
  HV_CHECK(assemble(out));
  HV_CHECK(out.written() == out.measured());
  return out.take();
}

// One run of a type string: `count` output lines of one kind.
struct Run {
  char letter;
  std::uint64_t count;
};
using TypeRuns = std::vector<Run>;

// Parses a type string over the letters of one format; returns its runs (in
// order, runs of count 0 dropped), or nothing when a character is not one of
// the letters, a letter has no digits after it, a count passes 2^64 - 1 or
// the counts do not add up to exactly n (counted without wrap-around).
[[nodiscard]] std::optional<TypeRuns> parse_type_string(std::string_view text, std::uint64_t n,
                                                        std::string_view letters);

// Reads the header line "MAGIC\t<count>\t..." of a value-column format:
// returns its first N counts after the magic, leaving the splitter on the
// fields that follow, or nothing when the magic differs or a count is
// missing or malformed.
template <std::size_t N>
[[nodiscard]] std::optional<std::array<std::uint64_t, N>> read_header(wire::Splitter& header, std::string_view magic) {
  if (header.next() != magic) return std::nullopt;
  std::array<std::uint64_t, N> counts{};
  for (std::uint64_t& c : counts) {
    const auto field = header.next();
    if (!field) return std::nullopt;
    const auto n = wire::parse_unsigned(*field);
    if (!n) return std::nullopt;
    c = *n;
  }
  return counts;
}

// Writes the lines the runs describe, one line feed between lines: a line of
// the verbatim letter is the next line of `verbatim`, any other is written
// by `line(out, letter)`, which returns false to refuse. The line feeds are
// the caller's to charge. `repeats(letter)` says that every line of a letter
// is the same text (its line reads constant columns only): a run of such
// lines is written once and copied, since a few bytes of wire can stand for
// millions of them.
template <class Line, class Repeats>
[[nodiscard]] bool assemble_lines(TextOutput& out, const TypeRuns& runs, char verbatim_letter, wire::Splitter verbatim,
                                  Line&& line, Repeats&& repeats) {
  bool first = true;
  for (const Run& run : runs) {
    for (std::uint64_t i = 0; i < run.count; ++i) {
      if (!first) out.push_precharged('\n');
      first = false;
      if (run.letter == verbatim_letter) {
        if (!out.append(*verbatim.next())) return false;
        continue;
      }
      const std::size_t mark = out.mark();
      if (!line(out, run.letter)) return false;
      if (i == 0 && run.count > 1 && repeats(run.letter)) {
        if (!out.repeat_line(mark, run.count - 1)) return false;
        break;
      }
    }
  }
  return true;
}

// Whether a column holds one value n times.
[[nodiscard]] inline bool constant(const ValueColumn& c) noexcept { return c.form() == ValueColumn::Form::constant; }

// Returns how many lines of the runs are of one letter. The sum cannot wrap:
// a parsed type string adds up to its declared count.
[[nodiscard]] std::uint64_t count_letter(const TypeRuns& runs, char letter) noexcept;

}  // namespace hv::text_columnar
