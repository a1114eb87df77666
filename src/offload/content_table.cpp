#include "offload/content_table.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "analyzers/detectorgate.h"
#include "json/atom.h"
#include "json/reader.h"
#include "offload/store.h"
#include "unicode/unicode.h"
#include "platform/hash_slots.h"
#include "platform/huge_pages.h"
#include "platform/seeded_hash.h"

namespace hv::offload {
namespace {

constexpr std::uint32_t kNoRow = UINT32_MAX;

// Names of links, hashes and avatar images, which say little in a preview;
// ASCII case-insensitive.
bool is_dropped(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view bad : {"url", "href", "_links", "node_id", "gravatar", "avatar", "sha"})
    if (lower.find(bad) != std::string::npos) return true;
  return false;
}

struct Field {
  std::string name;
  bool dropped = false;
  bool too_wide = false;
  std::size_t count = 0;
  std::size_t distinct = 0;
  // Row of the field's latest cell and that cell's slot, so a second
  // recording in one row replaces the first.
  std::uint32_t last_row = kNoRow;
  std::size_t last_cell = 0;
};

// One cell of a row: its field and its text, 16 bytes.
struct Cell {
  const char* data;
  std::uint32_t len;
  std::uint32_t field;

  Cell(std::uint32_t f, std::string_view t) noexcept
      : data(t.data()), len(static_cast<std::uint32_t>(t.size())), field(f) {}
  std::string_view text() const noexcept { return {data, len}; }
};

// Counts the distinct cells of each field as rows are read: a set of the
// distinct cells met so far (hash_slots::Slots over their list), so it grows
// with the distinct cells rather than with all of them. A cell's text must
// live as long as the set. Cell texts come from the input, so they are
// hashed with the per-process key.
class DistinctCells {
 public:
  void swap(DistinctCells& o) noexcept {
    cells_.swap(o.cells_);
    slots_.swap(o.slots_);
  }
  // Returns whether no equal cell was inserted before, and inserts this one.
  bool insert(const Cell& c) {
    const auto h = static_cast<std::uint32_t>(seeded_hash::of(c.text()) ^ (std::uint64_t{c.field} * 0x9E3779B97F4A7C15ull));
    const auto equal = [this, &c](std::uint32_t i) {
      const Cell& o = cells_[i];
      return o.field == c.field && o.len == c.len && o.text() == c.text();
    };
    if (slots_.find_or_insert(h, static_cast<std::uint32_t>(cells_.size()), equal) >= 0) return false;
    cells_.push_back(c);
    return true;
  }

 private:
  huge_pages::Vector<Cell> cells_;
  hash_slots::Slots slots_;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(seeded_hash::of(s)); }
};

// The members of objects in the order the table reads them: as stored, or
// (for a value parsed from other than its canonical text) in byte order of
// their keys, which is the order its canonical JSON stores them in. Records
// mostly repeat one key order, so the last permutation is reused when the
// next object has the same keys.
class MemberOrder {
 public:
  explicit MemberOrder(bool sorted) : sorted_(sorted) {}

  template <class F>
  void for_each(const json::Object& o, F&& f) {
    const json::MemberList& ms = o.members();
    if (!sorted_ || std::is_sorted(ms.begin(), ms.end(), key_less)) {
      for (const json::Member& m : ms) f(m);
      return;
    }
    if (!same_keys(o)) {
      last_ = &o;
      order_.resize(ms.size());
      for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
      std::sort(order_.begin(), order_.end(),
                [&ms](std::uint32_t a, std::uint32_t b) { return ms[a].key.view() < ms[b].key.view(); });
    }
    last_ = &o;
    for (std::uint32_t i : order_) f(ms[i]);
  }

 private:
  static bool key_less(const json::Member& a, const json::Member& b) noexcept { return a.key.view() < b.key.view(); }
  bool same_keys(const json::Object& o) const noexcept {
    if (!last_ || last_->size() != o.size()) return false;
    for (std::size_t i = 0; i < o.size(); ++i)
      if ((*last_)[i].key != o[i].key) return false;
    return true;
  }

  bool sorted_;
  const json::Object* last_ = nullptr;
  std::vector<std::uint32_t> order_;
};

// Reads the rows of an array of records twice: first every row, for the
// fields (their counts, widths and distinct cells), then the first rows
// again, for their cells, while the table has room. No row's cells are kept
// past the next row. Cell texts view the parsed value, or strings of the
// recorder's own for strings that needed blanks in place of tabs and line
// feeds.
class Recorder {
 public:
  // Counts distinct cells unless `unranked`.
  Recorder(bool sorted, bool unranked)
      : rows_order_(sorted), children_order_(sorted), count_distinct_(!unranked) {}

  // Records the fields of one row; before cells_of.
  void count_row(const json::Object& row) {
    read_row(row);
    for (const Cell& c : row_cells_) {
      Field& f = fields_[c.field];
      if (f.too_wide || !count_distinct_) continue;
      // A text of the row's own is copied to where it outlives the row, and
      // dropped again when an equal cell was there before.
      const bool owned = owns(c.data);
      if (owned) kept_.emplace_back(c.text());
      if (distinct_.insert(owned ? Cell{c.field, kept_.back()} : c))
        ++f.distinct;
      else if (owned)
        kept_.pop_back();
    }
  }

  // Returns the cells of one row, valid until the next call; once every row
  // went through count_row, and for rows in the same order.
  const std::vector<Cell>& cells_of(const json::Object& row) {
    if (counting_) {
      counting_ = false;
      row_ = 0;
      for (Field& f : fields_) f.last_row = kNoRow;
    }
    read_row(row);
    return row_cells_;
  }

  std::vector<Field>& fields() { return fields_; }
  const std::vector<std::uint32_t>& first_seen() const { return first_seen_; }
  // Frees the distinct cells, once every row went through count_row.
  void forget_distinct() {
    DistinctCells().swap(distinct_);
    std::deque<std::string>().swap(kept_);
  }

 private:
  void read_row(const json::Object& row) {
    slot_ = 0;
    row_cells_.clear();
    row_owned_.clear();
    rows_order_.for_each(row, [this](const json::Member& m) {
      if (m.value.is_object()) {
        children_order_.for_each(m.value.members(), [this, &m](const json::Member& child) {
          const std::optional<std::string_view> cell = cell_of(child.value);
          if (!cell) return;
          nested_.assign(m.key.view()).append(".").append(child.key.view());
          record(nested_, *cell);
        });
      } else if (const std::optional<std::string_view> cell = cell_of(m.value)) {
        record(m.key.view(), *cell);
      }
    });
    ++row_;
  }

  std::optional<std::string_view> cell_of(const json::Value& v) {
    switch (v.kind()) {
      case json::Kind::boolean:
        return v.as_bool() ? std::string_view("true") : std::string_view("false");
      case json::Kind::number:
        return v.text();
      case json::Kind::string: {
        const std::string_view s = v.text();
        // Counting fields without their distinct cells reads only a cell's
        // width, which blanks in place of tabs and line feeds keep.
        if (counting_ && !count_distinct_) return s;
        for (char c : s)
          if (c == '\t' || c == '\n') return row_owned_.emplace_back(*render_scalar(v));
        return s;
      }
      default:
        return std::nullopt;
    }
  }

  // Whether p is the text of a string of the current row's own.
  bool owns(const char* p) const noexcept {
    for (const std::string& s : row_owned_)
      if (s.data() == p) return true;
    return false;
  }

  // Returns the id of a field name, creating the field at its first
  // recording. Records mostly repeat the previous record's names in the same
  // order, so the name recorded at the same place of the previous row is
  // tried before the hash index.
  std::uint32_t field_id(std::string_view name) {
    if (slot_ < shape_.size() && fields_[shape_[slot_]].name == name) return shape_[slot_++];
    auto it = index_.find(name);
    if (it == index_.end()) {
      const auto id = static_cast<std::uint32_t>(fields_.size());
      Field f;
      f.name = std::string(name);
      f.dropped = is_dropped(name);
      fields_.push_back(std::move(f));
      it = index_.emplace(fields_.back().name, id).first;
      if (!fields_.back().dropped) first_seen_.push_back(id);
    }
    if (slot_ < shape_.size())
      shape_[slot_] = it->second;
    else
      shape_.push_back(it->second);
    ++slot_;
    return it->second;
  }

  void record(std::string_view name, std::string_view cell) {
    const std::uint32_t id = field_id(name);
    Field& f = fields_[id];
    if (f.dropped) return;
    if (counting_) {
      ++f.count;
      // A character takes at least one byte, so only a cell of more bytes
      // than the limit can be too wide.
      if (!f.too_wide && cell.size() > table_max_width && unicode::length(cell) > table_max_width) f.too_wide = true;
    }
    if (f.last_row == row_) {
      row_cells_[f.last_cell] = Cell{id, cell};
    } else {
      f.last_row = row_;
      f.last_cell = row_cells_.size();
      row_cells_.push_back(Cell{id, cell});
    }
  }

  std::vector<Field> fields_;
  // Owns its keys: a view of Field::name would dangle when fields_ grows.
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index_;
  std::vector<std::uint32_t> first_seen_;
  bool counting_ = true;
  DistinctCells distinct_;
  // The current row's cells, and the strings of its own they view.
  std::vector<Cell> row_cells_;
  std::deque<std::string> row_owned_;
  // Strings of earlier rows that distinct cells view.
  std::deque<std::string> kept_;
  std::string nested_;
  // Field ids in the order the previous row recorded them.
  std::vector<std::uint32_t> shape_;
  std::size_t slot_ = 0;
  std::uint32_t row_ = 0;
  MemberOrder rows_order_;
  MemberOrder children_order_;
  bool count_distinct_;
};

}  // namespace

std::optional<std::string> render_scalar(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::boolean:
      return std::string(v.as_bool() ? "true" : "false");
    case json::Kind::number:
      return std::string(v.text());
    case json::Kind::string: {
      std::string s(v.text());
      for (char& c : s)
        if (c == '\t' || c == '\n') c = ' ';
      return s;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Lines handed out a part at a time come in parts of about this many bytes.
constexpr std::size_t kLinesPart = std::size_t(256) << 10;

// The content table of a text of text_len bytes as it reads before the
// detector gate's check, read from `root`: the value parsed from the text,
// or (sorted) a value whose canonical JSON is the text. Unranked, distinct
// cells are not counted and columns of equal counts stand in byte order of
// their names; `settled` (when given) is then set to whether the columns
// shown are the ones the ranked table shows.
// With `lines_out`, the table's lines after the bracketed line go there a
// part at a time instead, each with its line feed, and only the bracketed
// line (with its line feed) is returned.
std::optional<std::string> unchecked_table_of(std::size_t text_len, const json::Value& root, bool sorted,
                                              bool* settled = nullptr,
                                              const std::function<void(std::string_view)>* lines_out = nullptr) {
  if (settled) *settled = true;
  if (!root.is_array()) return std::nullopt;
  const json::Array& elements = root.array_items();
  std::size_t rows = 0;
  for (const json::Value& e : elements) rows += e.is_object();
  if (rows < 2 || 2 * rows < elements.size()) return std::nullopt;

  Recorder rec(sorted, settled != nullptr);
  for (const json::Value& e : elements)
    if (e.is_object()) rec.count_row(e.members());

  std::vector<Field>& fields = rec.fields();
  std::vector<std::uint32_t> columns;
  for (std::uint32_t id : rec.first_seen())
    if (!fields[id].too_wide) columns.push_back(id);
  if (columns.empty()) return std::nullopt;

  std::sort(columns.begin(), columns.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Field& x = fields[a];
    const Field& y = fields[b];
    if (x.count != y.count) return x.count > y.count;
    if (x.distinct != y.distinct) return x.distinct > y.distinct;
    return x.name < y.name;
  });
  if (columns.size() > table_max_columns) {
    // Columns of one count rank by their distinct cells: unranked, the cut
    // may fall among them only where the count changes.
    if (settled && fields[columns[table_max_columns - 1]].count == fields[columns[table_max_columns]].count) {
      *settled = false;
      return std::nullopt;
    }
    columns.resize(table_max_columns);
  }
  const std::size_t ncols = columns.size();
  rec.forget_distinct();

  // Column slot of each field, ncols for a field that is not shown.
  std::vector<std::uint32_t> slot(fields.size(), static_cast<std::uint32_t>(ncols));
  for (std::size_t k = 0; k < ncols; ++k) slot[columns[k]] = static_cast<std::uint32_t>(k);

  const std::size_t budget = std::max(table_min_budget, text_len / 5);
  // Rows stop short of the budget, and the bracketed line goes in front of
  // them: room for both is taken once.
  std::string table;
  huge_pages::reserve(table, lines_out ? kLinesPart + 256 : budget + 256);
  for (std::size_t k = 0; k < ncols; ++k) {
    if (k) table += '\t';
    table += fields[columns[k]].name;
  }

  std::vector<std::string_view> line(ncols);
  std::size_t shown = 0;
  // The size of the table in full, of which the lines handed out are no
  // longer in `table`.
  std::size_t size = table.size();
  for (const json::Value& e : elements) {
    if (!e.is_object()) continue;
    std::fill(line.begin(), line.end(), std::string_view{});
    std::size_t len = ncols - 1;
    for (const Cell& c : rec.cells_of(e.members())) {
      const std::uint32_t k = slot[c.field];
      if (k == ncols) continue;
      line[k] = c.text();
      len += c.len;
    }
    if (size + 1 + len > budget) break;
    size += 1 + len;
    table += '\n';
    if (lines_out && table.size() > kLinesPart) {
      (*lines_out)(table);
      table.clear();
    }
    for (std::size_t k = 0; k < ncols; ++k) {
      if (k) table += '\t';
      table += line[k];
    }
    ++shown;
  }

  std::string out = "[";
  out += std::to_string(text_len);
  out += " bytes offloaded, content table (";
  out += std::to_string(shown);
  out += " of ";
  out += std::to_string(rows);
  out += " rows";
  if (shown < rows) {
    out += ", ";
    out += std::to_string(rows - shown);
    out += " more rows";
  }
  out += ", ";
  out += std::to_string(ncols);
  out += " fields), call resolve (select=field=value for one record) for omitted fields and full detail]\n";
  if (lines_out) {
    table += '\n';
    (*lines_out)(table);
    return out;
  }
  table.insert(0, out);
  return table;
}

// Applies the detector gate to a table from unchecked_table_of.
std::optional<std::string> checked(std::string_view text, std::optional<std::string> table) {
  if (table && !gate_passes(text, *table)) return std::nullopt;
  return table;
}

}  // namespace

bool gate_passes(std::string_view text, std::string_view table) {
  // The gate reads the rows: the bracketed line, which ends at the first
  // line feed, only describes them.
  const std::size_t rows = table.find('\n');
  return detectorgate::detector_findings(text, rows == std::string_view::npos ? std::string_view{} : table.substr(rows + 1))
      .empty();
}

std::optional<std::string> content_table(std::string_view text) {
  const std::optional<json::Value> root = json::parse(text);
  if (!root) return std::nullopt;
  return checked(text, unchecked_table_of(text.size(), *root, false));
}

std::optional<std::string> content_table_of(const json::Value& value, std::string_view canonical) {
  return checked(canonical, unchecked_table_of(canonical.size(), value, true));
}

std::optional<std::string> unchecked_content_table_of(const json::Value& value, std::string_view canonical) {
  return unchecked_table_of(canonical.size(), value, true);
}

std::optional<std::string> unchecked_content_table_of(const json::Value& value, std::size_t canonical_len) {
  return unchecked_table_of(canonical_len, value, true);
}

std::optional<std::optional<std::string>> unranked_content_table_of(const json::Value& value,
                                                                   std::size_t canonical_len) {
  bool settled = true;
  std::optional<std::string> table = unchecked_table_of(canonical_len, value, true, &settled);
  if (!settled) return std::nullopt;
  return table;
}

std::optional<std::optional<std::string>> unranked_content_table_lines(
    const json::Value& value, std::size_t canonical_len, const std::function<void(std::string_view)>& lines) {
  bool settled = true;
  std::optional<std::string> first = unchecked_table_of(canonical_len, value, true, &settled, &lines);
  if (!settled) return std::nullopt;
  return first;
}

std::optional<std::string> covering_preview(std::string_view text) {
  const std::optional<json::Value> v = json::parse(text);
  if (!v) return std::nullopt;
  const std::string canonical = atom::canonicalize(*v);
  if (canonical.size() < offload_floor) return std::nullopt;
  return content_table_of(*v, canonical);
}

bool covers_content(std::string_view text) { return covering_preview(text).has_value(); }

}  // namespace hv::offload
