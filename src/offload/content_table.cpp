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

// One cell of a row: its field and its text, 16 bytes (a table can hold
// millions of them).
struct Cell {
  const char* data;
  std::uint32_t len;
  std::uint32_t field;

  Cell(std::uint32_t f, std::string_view t) noexcept
      : data(t.data()), len(static_cast<std::uint32_t>(t.size())), field(f) {}
  std::string_view text() const noexcept { return {data, len}; }
};

// Counts the distinct cells of each field: an open-addressing set of cell
// indexes, 4 bytes a slot at most half full. Cell texts come from the input,
// so they are hashed with the per-process key.
class DistinctCells {
 public:
  explicit DistinctCells(const std::vector<Cell>& cells) : cells_(cells) {
    std::size_t n = 16;
    while (n < 2 * cells.size()) n *= 2;
    slots_.assign(n, 0);
  }
  // Returns whether no equal cell was inserted before, and inserts this one.
  bool insert(std::uint32_t index) {
    const Cell& c = cells_[index];
    const std::uint64_t h = seeded_hash::of(c.text()) ^ (std::uint64_t{c.field} * 0x9E3779B97F4A7C15ull);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = index + 1;
        return true;
      }
      const Cell& o = cells_[s - 1];
      if (o.field == c.field && o.len == c.len && o.text() == c.text()) return false;
    }
  }

 private:
  const std::vector<Cell>& cells_;
  std::vector<std::uint32_t> slots_;  // cell index + 1; 0 is free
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

// Collects the fields and the row cells of an array of records. Cell texts
// view the parsed value, or `owned_` for strings that needed blanks in place
// of tabs and line feeds.
class Recorder {
 public:
  explicit Recorder(bool sorted) : rows_order_(sorted), children_order_(sorted) {}

  void record_row(const json::Object& row) {
    slot_ = 0;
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
    row_end_.push_back(cells_.size());
  }

  std::vector<Field>& fields() { return fields_; }
  const std::vector<std::uint32_t>& first_seen() const { return first_seen_; }
  const std::vector<Cell>& cells() const { return cells_; }
  // Makes room for the rows and cells to come: one allocation each.
  void reserve(std::size_t rows, std::size_t cells) {
    row_end_.reserve(rows);
    cells_.reserve(cells);
  }
  // Frees the cells and rows, once the table is written.
  void release() {
    std::vector<Cell>().swap(cells_);
    std::vector<std::size_t>().swap(row_end_);
    std::deque<std::string>().swap(owned_);
  }
  // One past the last cell of each row.
  const std::vector<std::size_t>& row_end() const { return row_end_; }

 private:
  std::optional<std::string_view> cell_of(const json::Value& v) {
    switch (v.kind()) {
      case json::Kind::boolean:
        return v.as_bool() ? std::string_view("true") : std::string_view("false");
      case json::Kind::number:
        return v.text();
      case json::Kind::string: {
        const std::string_view s = v.text();
        for (char c : s)
          if (c == '\t' || c == '\n') return owned_.emplace_back(*render_scalar(v));
        return s;
      }
      default:
        return std::nullopt;
    }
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
    ++f.count;
    // A character takes at least one byte, so only a cell of more bytes than
    // the limit can be too wide.
    if (!f.too_wide && cell.size() > table_max_width && unicode::length(cell) > table_max_width) f.too_wide = true;
    if (f.last_row == row_) {
      cells_[f.last_cell] = Cell{id, cell};
    } else {
      f.last_row = row_;
      f.last_cell = cells_.size();
      cells_.push_back(Cell{id, cell});
    }
  }

  std::vector<Field> fields_;
  // Owns its keys: a view of Field::name would dangle when fields_ grows.
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index_;
  std::vector<std::uint32_t> first_seen_;
  std::vector<Cell> cells_;
  std::vector<std::size_t> row_end_;
  std::deque<std::string> owned_;
  std::string nested_;
  // Field ids in the order the previous row recorded them.
  std::vector<std::uint32_t> shape_;
  std::size_t slot_ = 0;
  std::uint32_t row_ = 0;
  MemberOrder rows_order_;
  MemberOrder children_order_;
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

// The content table of `text` as it reads before the detector gate's check,
// read from `root`: the value parsed from text, or (sorted) a value whose
// canonical JSON is text.
std::optional<std::string> unchecked_table_of(std::string_view text, const json::Value& root, bool sorted) {
  if (!root.is_array()) return std::nullopt;
  const json::Array& elements = root.array_items();
  std::size_t rows = 0;
  for (const json::Value& e : elements) rows += e.is_object();
  if (rows < 2 || 2 * rows < elements.size()) return std::nullopt;

  Recorder rec(sorted);
  rec.reserve(rows, [&elements] {
    // At most one cell a scalar member or scalar member of a member object.
    std::size_t n = 0;
    for (const json::Value& e : elements) {
      if (!e.is_object()) continue;
      for (const json::Member& m : e.members().members()) {
        if (m.value.is_object())
          for (const json::Member& child : m.value.members().members()) n += child.value.is_scalar();
        else
          n += m.value.is_scalar();
      }
    }
    return n;
  }());
  for (const json::Value& e : elements)
    if (e.is_object()) rec.record_row(e.members());

  std::vector<Field>& fields = rec.fields();
  std::vector<std::uint32_t> columns;
  for (std::uint32_t id : rec.first_seen())
    if (!fields[id].too_wide) columns.push_back(id);
  if (columns.empty()) return std::nullopt;

  {
    DistinctCells seen(rec.cells());
    for (std::uint32_t i = 0; i < rec.cells().size(); ++i) {
      Field& f = fields[rec.cells()[i].field];
      if (!f.too_wide && seen.insert(i)) ++f.distinct;
    }
  }

  std::sort(columns.begin(), columns.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Field& x = fields[a];
    const Field& y = fields[b];
    if (x.count != y.count) return x.count > y.count;
    if (x.distinct != y.distinct) return x.distinct > y.distinct;
    return x.name < y.name;
  });
  if (columns.size() > table_max_columns) columns.resize(table_max_columns);
  const std::size_t ncols = columns.size();

  // Column slot of each field, ncols for a field that is not shown.
  std::vector<std::uint32_t> slot(fields.size(), static_cast<std::uint32_t>(ncols));
  for (std::size_t k = 0; k < ncols; ++k) slot[columns[k]] = static_cast<std::uint32_t>(k);

  std::string table;
  for (std::size_t k = 0; k < ncols; ++k) {
    if (k) table += '\t';
    table += fields[columns[k]].name;
  }

  const std::size_t budget = std::max(table_min_budget, text.size() / 5);
  std::vector<std::string_view> line(ncols);
  std::size_t shown = 0;
  std::size_t begin = 0;
  for (std::size_t end : rec.row_end()) {
    std::fill(line.begin(), line.end(), std::string_view{});
    std::size_t len = ncols - 1;
    for (std::size_t i = begin; i < end; ++i) {
      const Cell& c = rec.cells()[i];
      const std::uint32_t k = slot[c.field];
      if (k == ncols) continue;
      line[k] = c.text();
      len += c.len;
    }
    begin = end;
    if (table.size() + 1 + len > budget) break;
    table += '\n';
    for (std::size_t k = 0; k < ncols; ++k) {
      if (k) table += '\t';
      table += line[k];
    }
    ++shown;
  }

  // The cells view strings of their own; the table holds copies.
  rec.release();

  std::string out = "[";
  out += std::to_string(text.size());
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
  return checked(text, unchecked_table_of(text, *root, false));
}

std::optional<std::string> content_table_of(const json::Value& value, std::string_view canonical) {
  return checked(canonical, unchecked_table_of(canonical, value, true));
}

std::optional<std::string> unchecked_content_table_of(const json::Value& value, std::string_view canonical) {
  return unchecked_table_of(canonical, value, true);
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
