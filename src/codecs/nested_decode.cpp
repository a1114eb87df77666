// Reading HVNEST tables. Every record is built by storing its constant and
// cell values at their dotted paths, where a later store under a path keeps
// the member's place and takes the value, and a path through a member that
// is not an object refuses the table. Done with a member lookup per segment,
// a wide record would cost a scan of the object per member, quadratic in a
// hostile table; instead the paths are merged once into a trie, and each
// trie node remembers where the record being built holds its member.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "codecs/nested.h"
#include "codecs/nested_trie.h"
#include "codecs/wire.h"
#include "json/reader.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

namespace hv::nested {
namespace {

using codecs::DecodeBudget;
using namespace trie;

// The counts of a table's header line "HVNEST <R> <C> <V>".
struct Counts {
  std::size_t records;
  std::size_t constants;
  std::uint64_t columns;  // checked against the key and code lines
};

// What the lines before the records say: the paths (the constants' first,
// then the cell columns'), the constants' values and a code per column; and,
// once the paths are placed, each path's segment count and last trie node.
struct Table {
  explicit Table(std::string_view text) : paths(text) {}

  PathList paths;
  std::vector<json::Value> constants;
  std::string codes;  // per column: 's', 'j', or '?' for any other code
  // Per path: its segments, or 0 for a path too deep to store, which a j
  // column may still use when none of its cells is set.
  std::vector<std::uint8_t> segments;
  std::vector<std::uint32_t> node_of;
};

// Reads the header line, leaving `lines` on the first constant line. Returns
// nothing unless exactly C constant lines, the key and code lines and R
// record lines follow, and nothing after them.
std::optional<Counts> read_header(std::string_view text, wire::Splitter& lines) {
  if (text.size() < magic.size() || !text.starts_with(magic)) return std::nullopt;
  // Trie keys keep 32-bit lengths.
  if (text.size() >= UINT32_MAX) return std::nullopt;
  const std::size_t lines_total = wire::count_pieces(text, '\n');
  std::string_view counts[3];
  if (wire::white_space_fields(lines.next()->substr(magic.size()), counts, 3) != 3) return std::nullopt;
  const std::optional<std::uint64_t> r = wire::parse_unsigned(counts[0]);
  const std::optional<std::uint64_t> c = wire::parse_unsigned(counts[1]);
  const std::optional<std::uint64_t> v = wire::parse_unsigned(counts[2]);
  if (!r || !c || !v) return std::nullopt;
  if (*c > lines_total || lines_total - *c < 3 || lines_total - *c - 3 != *r) return std::nullopt;
  return Counts{static_cast<std::size_t>(*r), static_cast<std::size_t>(*c), *v};
}

// Reads the constant lines, each a path literal, a tab and a JSON value.
bool read_constants(wire::Splitter& lines, std::size_t count, Table& table) {
  table.paths.reserve(count);
  table.constants.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = *lines.next();
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    if (!table.paths.add(line.substr(0, tab))) return false;
    std::optional<json::Value> value = json::parse(line.substr(tab + 1));
    if (!value) return false;
    table.constants.push_back(std::move(*value));
  }
  return true;
}

// Reads the key line (the columns' path literals between tabs, not read when
// there are no columns) and the code line (a character per column).
bool read_columns(wire::Splitter& lines, std::uint64_t columns, Table& table) {
  const std::string_view key_line = *lines.next();
  std::size_t v_count = 0;
  if (columns > 0) {
    if (wire::count_pieces(key_line, '\t') != columns) return false;
    v_count = static_cast<std::size_t>(columns);
    table.paths.reserve(table.constants.size() + v_count);
    wire::Splitter fields(key_line, '\t');
    while (const auto field = fields.next())
      if (!table.paths.add(*field)) return false;
  }
  const std::string_view code_line = *lines.next();
  if (unicode::length(code_line) != columns) return false;
  table.codes.reserve(v_count);
  for (std::size_t i = 0; i < code_line.size();) {
    const char32_t code = unicode::next(code_line, i);
    table.codes += code == U's' ? 's' : code == U'j' ? 'j' : '?';
  }
  return true;
}

// Counts each path's segments and merges the paths into the builder's trie.
// A path of k segments puts its value k + 1 levels below the array, so it
// is usable only within the nesting limit: a path of a million segments is
// refused here, before anything is built for it. Returns false when a
// constant or an s column cannot be stored within `levels`.
bool place_paths(Table& table, int levels, RecordBuilder& builder) {
  const std::size_t p_count = table.paths.size();
  const std::size_t c_count = table.constants.size();
  table.segments.assign(p_count, 0);
  for (std::size_t p = 0; p < p_count; ++p) {
    const std::string_view path = table.paths[p];
    const std::size_t dots = static_cast<std::size_t>(std::count(path.begin(), path.end(), '.'));
    if (dots + 1 <= static_cast<std::size_t>(levels - 1)) table.segments[p] = static_cast<std::uint8_t>(dots + 1);
  }
  for (std::size_t p = 0; p < c_count; ++p)
    if (table.segments[p] == 0 || !wire::nests_within(table.constants[p], levels - 1 - table.segments[p]))
      return false;
  for (std::size_t j = 0; j < table.codes.size(); ++j)
    if (table.codes[j] == 's' && table.segments[c_count + j] == 0) return false;

  table.node_of.assign(p_count, kNone);
  if (!builder.add_paths(table.segments, table.node_of)) return false;
  table.paths.release_refs();
  return true;
}

// Where a reader's records go: appended to an array, or compared in turn
// with the records of an expected array (and then dropped), so that a check
// never holds more than one decoded record.
class RecordSink {
 public:
  explicit RecordSink(json::Array& out) noexcept : out_(&out) {}
  explicit RecordSink(const json::Array& expected) noexcept : expected_(&expected) {}

  // Called once the first record has shown that `count` records fit the budget.
  void reserve(std::size_t count) {
    if (out_) out_->reserve(count);
  }
  // The next expected record, taken, or null when every one was (or the
  // sink builds an array).
  const json::Value* take_expected() noexcept {
    if (!expected_ || taken_ >= expected_->size()) return nullptr;
    return &(*expected_)[taken_++];
  }
  bool checks() const noexcept { return expected_ != nullptr; }
  // Takes the next record; false when it is not the expected one.
  bool take(json::Object&& record) {
    if (out_) {
      out_->emplace_back(std::move(record));
      return true;
    }
    if (taken_ >= expected_->size()) return false;
    return json::Value(std::move(record)) == (*expected_)[taken_++];
  }
  // Returns whether every expected record was taken (always for an array).
  bool complete() const noexcept { return out_ || taken_ == expected_->size(); }

 private:
  json::Array* out_ = nullptr;
  const json::Array* expected_ = nullptr;
  std::size_t taken_ = 0;
};

// Builds the records from their lines: in each, the constants and then the
// line's cells are stored at their paths.
class RecordReader {
 public:
  RecordReader(const Table& table, RecordBuilder& builder, DecodeBudget& budget, int levels)
      : table_(table), builder_(builder), budget_(budget), levels_(levels),
        c_count_(table.constants.size()), v_count_(table.codes.size()), constant_cost_(c_count_) {
    for (std::size_t p = 0; p < c_count_; ++p) constant_cost_[p] = DecodeBudget::footprint(table.constants[p]);
  }

  // Reads `count` record lines (at least one) into `records`.
  bool read(wire::Splitter& lines, std::size_t count, RecordSink& records) {
    // A check over a simple trie compares each record as it is read.
    const bool matching = records.checks() && builder_.simple(table_.segments, table_.node_of);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = *lines.next();
      if (v_count_ > 0 && wire::count_pieces(line, '\t') != v_count_) return false;
      if (!builder_.start_record() || !budget_.take(sizeof(json::Value))) return false;
      if (matching) {
        const json::Value* want = records.take_expected();
        if (!want || !match_record(line, i, count, *want)) return false;
        continue;
      }

      // The record's own members are counted first so that its object is
      // allocated once, at its size.
      const std::optional<std::size_t> tops = count_members(line);
      if (!tops) return false;
      json::Object record;
      record.reserve(*tops);

      const std::size_t before = budget_.used();
      if (!store_constants(record)) return false;
      // Constants cost the same in every record: a few lines of them can
      // stand for more output than the budget allows over many record
      // lines, which is known after the first record, before the rest are
      // built. The array is sized only once that test is passed.
      if (i == 0) {
        const std::size_t per_record = budget_.used() - before + sizeof(json::Value);
        if ((count - 1) > (budget_.limit() - budget_.used()) / per_record) return false;
        records.reserve(count);
      }
      if (!store_cells(line, record)) return false;
      if (!records.take(std::move(record))) return false;
    }
    return true;
  }

 private:
  // What read() does with one record line, comparing each value where it
  // would be stored instead of building the record: the same refusals, the
  // same charges in the same order, and true exactly when the record built
  // would equal `want`.
  bool match_record(std::string_view line, std::size_t i, std::size_t count, const json::Value& want) {
    if (v_count_ > 0) {
      wire::Splitter cells(line, '\t');
      for (std::size_t j = 0; j < v_count_; ++j) {
        const std::string_view cell = *cells.next();
        if (table_.codes[j] == 'j' && cell.empty()) continue;
        if (table_.segments[c_count_ + j] == 0) return false;
      }
    }
    if (!want.is_object()) return false;
    builder_.begin_match(want.members());

    const std::size_t before = budget_.used();
    for (std::size_t p = 0; p < c_count_; ++p) {
      const json::Value& constant = table_.constants[p];
      if (!budget_.take(constant_cost_[p]) ||
          !builder_.match(table_.node_of[p], [&constant](const json::Value& held) { return held == constant; }))
        return false;
    }
    if (i == 0) {
      const std::size_t per_record = budget_.used() - before + sizeof(json::Value);
      if ((count - 1) > (budget_.limit() - budget_.used()) / per_record) return false;
    }
    if (v_count_ > 0) {
      wire::Splitter cells(line, '\t');
      for (std::size_t j = 0; j < v_count_; ++j) {
        const std::string_view cell = *cells.next();
        const std::uint32_t node = table_.node_of[c_count_ + j];
        if (table_.codes[j] == 's') {
          if (!unicode::is_valid_utf8(cell) || !budget_.take(DecodeBudget::text_footprint(cell.size())) ||
              !builder_.match(node, [cell](const json::Value& held) { return held.is_string() && held.text() == cell; }))
            return false;
          continue;
        }
        if (cell.empty()) continue;
        if (const std::optional<wire::SimpleCell> simple = wire::read_simple_cell(cell)) {
          // A scalar: always within the nesting bound.
          if (!budget_.take(simple->footprint()) ||
              !builder_.match(node, [&simple](const json::Value& held) { return simple->equals(held); }))
            return false;
          continue;
        }
        const int cell_levels = levels_ - 1 - table_.segments[c_count_ + j];
        // A cell that spells the expected value is walked along it: the
        // value it stands for is that one, so its nesting and charge are
        // known without reading it into a value of its own.
        if (const json::Value* held = builder_.peek(node)) {
          if (const std::optional<wire::CellMatch> same = wire::match_json_cell(cell, *held)) {
            if ((same->levels > 0 && same->levels > cell_levels) || !budget_.take(same->footprint) ||
                !builder_.match(node, [held](const json::Value& at) { return &at == held; }))
              return false;
            continue;
          }
        }
        const std::optional<json::Value> parsed = wire::read_json_cell(cell);
        if (!parsed || !wire::nests_within(*parsed, cell_levels) ||
            !budget_.take(*parsed) ||
            !builder_.match(node, [&parsed](const json::Value& held) { return held == *parsed; }))
          return false;
      }
    }
    return builder_.end_match();
  }

  // Returns the number of top-level members the record line makes, or
  // nothing when a set j cell's path is too deep to store.
  std::optional<std::size_t> count_members(std::string_view line) {
    std::size_t tops = 0;
    for (std::size_t p = 0; p < c_count_; ++p) builder_.count_top(table_.node_of[p], tops);
    if (v_count_ == 0) return tops;
    wire::Splitter cells(line, '\t');
    for (std::size_t j = 0; j < v_count_; ++j) {
      const std::string_view cell = *cells.next();
      const std::size_t p = c_count_ + j;
      if (table_.codes[j] == 'j' && cell.empty()) continue;
      if (table_.segments[p] == 0) return std::nullopt;
      builder_.count_top(table_.node_of[p], tops);
    }
    return tops;
  }

  bool store_constants(json::Object& record) {
    for (std::size_t p = 0; p < c_count_; ++p)
      if (!budget_.take(constant_cost_[p]) || !builder_.store(record, table_.node_of[p], table_.constants[p]))
        return false;
    return true;
  }

  // Stores the line's cells: an s cell as a string, a j cell as the JSON it
  // holds, an empty j cell not at all.
  bool store_cells(std::string_view line, json::Object& record) {
    if (v_count_ == 0) return true;
    wire::Splitter cells(line, '\t');
    for (std::size_t j = 0; j < v_count_; ++j) {
      const std::string_view cell = *cells.next();
      const std::size_t p = c_count_ + j;
      json::Value value;
      if (table_.codes[j] == 's') {
        if (!unicode::is_valid_utf8(cell) || !budget_.take(DecodeBudget::text_footprint(cell.size()))) return false;
        value = json::Value::string(cell);
      } else {
        if (cell.empty()) continue;
        std::optional<json::Value> parsed = wire::read_json_cell(cell);
        if (!parsed || !wire::nests_within(*parsed, levels_ - 1 - table_.segments[p]) ||
            !budget_.take(*parsed))
          return false;
        value = std::move(*parsed);
      }
      if (!builder_.store(record, table_.node_of[p], std::move(value))) return false;
    }
    return true;
  }

  const Table& table_;
  RecordBuilder& builder_;
  DecodeBudget& budget_;
  const int levels_;
  const std::size_t c_count_;
  const std::size_t v_count_;
  std::vector<std::size_t> constant_cost_;
};

}  // namespace

namespace {

// Reads an HVNEST text's records into the sink; false when the text is not
// a valid table, the budget runs out or the sink refuses a record.
bool read_table(std::string_view text, DecodeBudget& budget, int levels, RecordSink& records) {
  wire::Splitter lines(text, '\n');
  const std::optional<Counts> counts = read_header(text, lines);
  if (!counts) return false;
  Table table(text);
  if (!read_constants(lines, counts->constants, table) || !read_columns(lines, counts->columns, table))
    return false;

  if (!budget.take(sizeof(json::Value))) return false;
  if (counts->records == 0) return true;
  // Codes are only checked when a record is read.
  if (table.codes.find('?') != std::string::npos) return false;
  // The array and a record take two levels.
  if (levels < 2) return false;

  RecordBuilder builder(budget, table.paths);
  if (!place_paths(table, levels, builder)) return false;
  RecordReader reader(table, builder, budget, levels);
  return reader.read(lines, counts->records, records);
}

}  // namespace

std::optional<json::Value> detail::decode(std::string_view text, DecodeBudget& budget, int levels) {
  json::Array records;
  RecordSink sink(records);
  if (!read_table(text, budget, levels, sink)) return std::nullopt;
  return json::Value(std::move(records));
}

std::optional<json::Value> decode(std::string_view text) {
  DecodeBudget budget(text.size());
  return detail::decode(text, budget, json::max_depth);
}

bool detail::decodes_to(std::string_view text, const json::Value& v, DecodeBudget& budget, int levels) {
  if (!v.is_array()) return false;
  RecordSink sink(v.array_items());
  return read_table(text, budget, levels, sink) && sink.complete();
}

bool decodes_to(std::string_view text, const json::Value& v) {
  DecodeBudget budget(text.size());
  return detail::decodes_to(text, v, budget, json::max_depth);
}

}  // namespace hv::nested
