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
#include "codecs/wire.h"
#include "json/reader.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

namespace hv::nested {
namespace {

using codecs::DecodeBudget;

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kLeafBit = 0x80000000u;
// Stamps are drawn from a 32-bit clock; each one stands for output already
// charged to the budget, so only a table of hundreds of gigabytes could run
// it out, and such a table is refused.
constexpr std::uint32_t kClockLimit = UINT32_MAX - 2;
// A path of more segments than any decodable record could hold.
constexpr std::size_t kMaxSegments = json::max_depth;

// The table's paths as offsets: into the text where a path needs no
// unescaping, else (kSpilt set in len) into an arena of unescaped ones. Both
// stay put while the paths are in use, and half the size of views.
class PathList {
 public:
  static constexpr std::uint32_t kSpilt = 0x80000000u;
  struct Ref {
    std::uint32_t at;
    std::uint32_t len;
  };

  explicit PathList(std::string_view text) : text_(text) {}

  void reserve(std::size_t n) { refs_.reserve(n); }
  // Reads one path literal; false when it is not one JSON string.
  bool add(std::string_view field) {
    const std::optional<std::string_view> path = wire::read_string_literal_view(field, spill_);
    if (!path) return false;
    if (spill_.empty()) {
      refs_.push_back(Ref{static_cast<std::uint32_t>(path->data() - text_.data()), static_cast<std::uint32_t>(path->size())});
      return true;
    }
    // An unescaped path is never longer than its literal, so the arena stays
    // within the text's size and its offsets within 31 bits.
    refs_.push_back(Ref{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(path->size()) | kSpilt});
    arena_ += *path;
    spill_.clear();
    return true;
  }
  std::size_t size() const noexcept { return refs_.size(); }
  const Ref& ref(std::size_t p) const noexcept { return refs_[p]; }
  std::string_view operator[](std::size_t p) const noexcept { return view(refs_[p]); }
  std::string_view view(Ref r) const noexcept {
    return (r.len & kSpilt ? std::string_view(arena_) : text_).substr(r.at, r.len & ~kSpilt);
  }
  // Drops the offsets; the arena stays for the views taken from it.
  void release_refs() { refs_ = {}; }

 private:
  std::string_view text_;
  std::string arena_;
  std::deque<std::string> spill_;  // holds one unescaped path until it is copied
  std::vector<Ref> refs_;
};

// One distinct path prefix: the key it adds under its parent, and where the
// record being built holds that member. A node belongs to the current record
// exactly when it was stamped later than its parent: the root is stamped
// anew for each record and a node whenever a value is stored at it, so
// replacing a member drops everything below it without visiting it.
struct Node {
  PathList::Ref key;  // a segment of a path, placed like the path
  std::uint32_t parent;
  std::uint32_t version;
  // The member's place in its parent object, with kLeafBit set when the
  // value there was stored whole (a cell or constant) rather than made here.
  std::uint32_t pos;
};
static_assert(sizeof(Node) == 20);

// Orders paths segment by segment ("." ranks below every byte), so that the
// paths that share their first segments are neighbours.
unsigned rank(char c) noexcept { return c == '.' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; }

bool segment_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  const auto diff = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  if (diff.first == a.begin() + static_cast<std::ptrdiff_t>(n)) return a.size() < b.size();
  return rank(*diff.first) < rank(*diff.second);
}

// The first 7 bytes of a path in segment order, 9 bits each, the rest 0:
// most comparisons of a sort end on these keys.
std::uint64_t segment_key(std::string_view path) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 7; ++i) key = key << 9 | (i < path.size() ? rank(path[i]) + 1 : 0);
  return key;
}

std::size_t split_segments(std::string_view path, std::string_view* out) noexcept {
  std::size_t k = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    out[k++] = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) return k;
    start = dot + 1;
  }
}

class RecordBuilder {
 public:
  RecordBuilder(DecodeBudget& budget, const PathList& paths) : budget_(budget), paths_(paths) {}

  // Merges the paths into the trie; node_of[p] becomes the last node of
  // path p, for every p with segments[p] != 0.
  bool add_paths(const std::vector<std::uint8_t>& segments, std::vector<std::uint32_t>& node_of) {
    const PathList& paths = paths_;
#pragma pack(push, 4)
    struct Sorted {
      std::uint64_t key;
      std::uint32_t path;
    };
#pragma pack(pop)
    static_assert(sizeof(Sorted) == 12);
    std::vector<Sorted> order;
    order.reserve(paths.size());
    for (std::uint32_t p = 0; p < paths.size(); ++p)
      if (segments[p] != 0) order.push_back(Sorted{segment_key(paths[p]), p});
    std::sort(order.begin(), order.end(), [&paths](const Sorted& a, const Sorted& b) {
      return a.key != b.key ? a.key < b.key : segment_less(paths[a.path], paths[b.path]);
    });
    // One node per path is exact for flat records and a start for others.
    nodes_.reserve(order.size() + 1);
    nodes_.push_back(Node{{0, 0}, kNone, 0, 0});
    std::string_view segs[2][kMaxSegments];
    std::uint32_t chain[kMaxSegments];
    std::size_t prev_k = 0;
    int cur = 0;
    for (const Sorted& sorted : order) {
      const std::uint32_t p = sorted.path;
      const std::size_t k = split_segments(paths[p], segs[cur]);
      std::size_t common = 0;
      while (common < k && common < prev_k && segs[cur][common] == segs[1 - cur][common]) ++common;
      const PathList::Ref whole = paths.ref(p);
      const char* base = paths[p].data();
      for (std::size_t i = common; i < k; ++i) {
        if (!budget_.take(sizeof(Node))) return false;
        chain[i] = static_cast<std::uint32_t>(nodes_.size());
        const PathList::Ref key{whole.at + static_cast<std::uint32_t>(segs[cur][i].data() - base),
                                static_cast<std::uint32_t>(segs[cur][i].size()) | (whole.len & PathList::kSpilt)};
        nodes_.push_back(Node{key, i == 0 ? kRoot : chain[i - 1], 0, 0});
      }
      node_of[p] = chain[k - 1];
      prev_k = k;
      cur = 1 - cur;
    }
    return true;
  }

  // Starts a record. Every node stamped before now drops out of it.
  bool start_record() {
    if (clock_ >= kClockLimit) return false;
    nodes_[kRoot].version = ++clock_;
    return true;
  }

  // Counts the record's top-level members, one per distinct first node;
  // call it for every path the record will store, before any store.
  void count_top(std::uint32_t last, std::size_t& count) noexcept {
    std::uint32_t top = last;
    while (nodes_[top].parent != kRoot) top = nodes_[top].parent;
    Node& t = nodes_[top];
    if (t.version == nodes_[kRoot].version) return;
    t.version = nodes_[kRoot].version;  // not later than the root: still absent
    ++count;
  }

  // Stores value at the path that ends in node `last`, as inserting it into
  // the record by its dotted path would. Returns false when the path runs
  // through a member that is not an object, or the budget is spent. The
  // value itself is already charged.
  bool store(json::Object& record, std::uint32_t last, json::Value value) {
    std::uint32_t chain[kMaxSegments];
    std::size_t k = 0;
    for (std::uint32_t n = last; n != kRoot; n = nodes_[n].parent) chain[k++] = n;
    if (clock_ >= kClockLimit - k - 1) return false;

    json::Object* at = &record;
    std::uint32_t parent_version = nodes_[kRoot].version;
    for (std::size_t i = k; i-- > 1;) {
      const std::uint32_t id = chain[i];
      Node& n = nodes_[id];
      if (n.version <= parent_version) {
        const std::string_view key = paths_.view(n.key);
        if (!budget_.take(DecodeBudget::text_footprint(key.size()) + sizeof(json::Value))) return false;
        at->append_unique(json::Str(key), json::Value::object());
        n.pos = static_cast<std::uint32_t>(at->size() - 1);
        n.version = ++clock_;
      } else {
        json::Value& held = (*at)[n.pos & ~kLeafBit].value;
        if (!held.is_object()) return false;
        if (n.pos & kLeafBit) adopt(id, held.members());
      }
      parent_version = n.version;
      at = &(*at)[n.pos & ~kLeafBit].value.members();
    }
    Node& n = nodes_[chain[0]];
    if (n.version <= parent_version) {
      const std::string_view key = paths_.view(n.key);
      if (!budget_.take(DecodeBudget::text_footprint(key.size()))) return false;
      at->append_unique(json::Str(key), std::move(value));
      n.pos = static_cast<std::uint32_t>(at->size() - 1) | kLeafBit;
    } else {
      (*at)[n.pos & ~kLeafBit].value = std::move(value);
      n.pos |= kLeafBit;
    }
    n.version = ++clock_;
    return true;
  }

 private:
  // A path runs into a stored object (a cell that is itself an object):
  // its members become the node's children where the trie has them. Rare,
  // and only in tables no encoder writes, but each stored value is adopted
  // at most once, so the cost stays within what the value was charged.
  void adopt(std::uint32_t id, const json::Object& o) {
    nodes_[id].version = ++clock_;
    nodes_[id].pos &= ~kLeafBit;
    if (by_parent_.empty()) {
      by_parent_.reserve(nodes_.size() - 1);
      for (std::uint32_t n = 1; n < nodes_.size(); ++n) by_parent_.push_back(n);
      std::sort(by_parent_.begin(), by_parent_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return less(nodes_[a].parent, key_of(a), nodes_[b].parent, key_of(b));
      });
    }
    for (std::size_t m = 0; m < o.size() && clock_ < kClockLimit; ++m) {
      const std::string_view key = o[m].key.view();
      const auto it = std::lower_bound(by_parent_.begin(), by_parent_.end(), id, [&](std::uint32_t n, std::uint32_t) {
        return less(nodes_[n].parent, key_of(n), id, key);
      });
      if (it == by_parent_.end() || nodes_[*it].parent != id || key_of(*it) != key) continue;
      nodes_[*it].version = ++clock_;
      nodes_[*it].pos = static_cast<std::uint32_t>(m) | kLeafBit;
    }
  }

  std::string_view key_of(std::uint32_t n) const noexcept { return paths_.view(nodes_[n].key); }
  static bool less(std::uint32_t pa, std::string_view ka, std::uint32_t pb, std::string_view kb) noexcept {
    return pa != pb ? pa < pb : ka < kb;
  }

  DecodeBudget& budget_;
  const PathList& paths_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> by_parent_;  // node ids by (parent, key), built on the first adoption
  std::uint32_t clock_ = 0;
};

// Reads the commonest j cells (an integer, true, false, null, a string with
// nothing to unescape) without the JSON reader, exactly as it would read
// them; nothing for any other cell, which then goes to the reader.
std::optional<json::Value> read_simple_cell(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  const char c = cell.front();
  if (c == '"') {
    if (cell.size() < 2 || cell.back() != '"') return std::nullopt;
    const std::string_view inner = cell.substr(1, cell.size() - 2);
    for (const char b : inner)
      if (b == '"' || b == '\\' || static_cast<unsigned char>(b) < 0x20) return std::nullopt;
    if (!unicode::is_valid_utf8(inner)) return std::nullopt;
    return json::Value::string(inner);
  }
  if (cell == "true") return json::Value::boolean(true);
  if (cell == "false") return json::Value::boolean(false);
  if (cell == "null") return json::Value::null();
  // -?(0|[1-9][0-9]*), short enough to stay inline; "-0" reads as 0.
  const std::size_t sign = c == '-' ? 1 : 0;
  const std::size_t digits = cell.size() - sign;
  if (digits == 0 || digits > 18 || (cell[sign] == '0' && digits > 1)) return std::nullopt;
  for (std::size_t i = sign; i < cell.size(); ++i)
    if (cell[i] < '0' || cell[i] > '9') return std::nullopt;
  if (sign && digits == 1 && cell[1] == '0') return json::Value::number("0");
  return json::Value::number(cell);
}

// The footprint of a value, scalars without a walk: most cells are scalars.
std::size_t footprint(const json::Value& v) noexcept {
  if (v.is_number() || v.is_string()) return DecodeBudget::text_footprint(v.text().size());
  return v.is_scalar() ? sizeof(json::Value) : DecodeBudget::footprint(v);
}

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
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = *lines.next();
      if (v_count_ > 0 && wire::count_pieces(line, '\t') != v_count_) return false;
      if (!builder_.start_record() || !budget_.take(sizeof(json::Value))) return false;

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
        std::optional<json::Value> parsed = read_simple_cell(cell);
        if (!parsed) parsed = json::parse(cell);
        if (!parsed || !wire::nests_within(*parsed, levels_ - 1 - table_.segments[p]) ||
            !budget_.take(footprint(*parsed)))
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
