#include "codecs/nested.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "codecs/column.h"
#include "codecs/wire.h"
#include "json/out_buffer.h"
#include "json/writer.h"
#include "platform/huge_pages.h"

namespace hv {
namespace nested {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// A table with more empty cells than this is worth a look at its size.
constexpr std::uint64_t kManyTabs = std::uint64_t{1} << 20;
// Tabs a table may hold per byte of the records' compact JSON. Runs of tabs
// cost at least one cl100k token per 16, so a table past this bound costs
// more tokens than the records themselves and can never be chosen; refusing
// it spares writing gigabytes for records whose keys barely repeat.
constexpr std::uint64_t kTabsPerJsonByte = 64;

using Sparse = std::set<std::string, std::less<>>;

// The paths met while flattening, numbered in order of first appearance:
// the key list of the table.
class PathTable {
 public:
  std::uint32_t id(std::string_view path) {
    auto it = ids_.find(path);
    if (it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    it = ids_.emplace(std::string(path), id).first;
    texts_.push_back(&it->first);
    holders_.push_back(0);
    return id;
  }
  std::string_view text(std::uint32_t id) const { return *texts_[id]; }
  std::size_t size() const noexcept { return texts_.size(); }
  // The number of records that hold a path.
  std::uint32_t& holders(std::uint32_t id) { return holders_[id]; }
  std::uint32_t holders(std::uint32_t id) const { return holders_[id]; }

 private:
  std::map<std::string, std::uint32_t, std::less<>> ids_;
  std::vector<const std::string*> texts_;  // point into ids_, whose keys stay put
  std::vector<std::uint32_t> holders_;
};

struct Leaf {
  std::uint32_t path;
  const json::Value* value;
};

// Flattens records one at a time: leaves() are the last record's leaves, in
// the order they are met, their values borrowed from the record. Paths are
// numbered in `paths` as they are first met.
class Flattener {
 public:
  Flattener(const Sparse& sparse, PathTable& paths) : sparse_(sparse), paths_(paths) {}

  // Flattens one record; false when a top-level key holds ".".
  bool record(const json::Object& o) {
    ++record_;
    guess_ = 0;
    scratch_.clear();
    previous_.swap(leaves_);
    leaves_.clear();
    return into(o, true, false);
  }
  const std::vector<Leaf>& leaves() const noexcept { return leaves_; }

 private:
  // Flattens the members of o under the prefix held in scratch_. `top` is
  // true while the prefix is empty: at the record's own members, and inside a
  // top-level member whose key is empty, whose members are then tested like
  // top-level ones. `inside` is true below a value already found flattenable,
  // where every non-empty object is flattenable too.
  bool into(const json::Object& o, bool top, bool inside) {
    const std::size_t prefix = scratch_.size();
    for (const json::Member& m : o) {
      const std::string_view k = m.key.view();
      if (top) {
        if (k.find('.') != std::string_view::npos) return false;
        scratch_.assign(k);
      } else {
        scratch_.resize(prefix);
        scratch_ += '.';
        scratch_ += k;
      }
      const json::Value& v = m.value;
      bool leaf = inside ? !(v.is_object() && !v.members().empty()) : !flattenable(v);
      if (!leaf && top && !sparse_.empty() && sparse_.find(k) != sparse_.end()) leaf = true;
      if (leaf) {
        add(v);
      } else if (!into(v.members(), scratch_.empty(), true)) {
        return false;
      }
      scratch_.resize(prefix);
    }
    return true;
  }

  void add(const json::Value& v) {
    // Records of one array mostly share their paths in the same order: try
    // the path at the same place of the previous record before the table.
    std::uint32_t id = kNone;
    const std::size_t at = guess_++;
    if (at < previous_.size()) {
      const std::uint32_t g = previous_[at].path;
      if (paths_.text(g) == scratch_) id = g;
    }
    if (id == kNone) id = paths_.id(scratch_);
    if (id >= seen_.size()) seen_.resize(paths_.size(), Seen{0, 0});
    Seen& s = seen_[id];
    if (s.record == record_) {
      // Only an empty top-level key can lead two leaves to one path: the
      // path keeps its place and takes the later value.
      leaves_[s.at].value = &v;
      return;
    }
    s = Seen{record_, leaves_.size()};
    leaves_.push_back(Leaf{id, &v});
  }

  struct Seen {
    std::uint64_t record;
    std::size_t at;
  };

  const Sparse& sparse_;
  PathTable& paths_;
  std::string scratch_;
  std::vector<Seen> seen_;
  std::vector<Leaf> leaves_;
  std::vector<Leaf> previous_;  // the previous record's leaves
  std::uint64_t record_ = 0;
  std::size_t guess_ = 0;
};

// Every record flattened, and what the table needs to know of each path
// before its first row: the paths and their number of holders, and per path
// its value in record 0, whether every record holds that value (constant),
// whether every value is a raw string, and the bytes of its cells.
//
// The leaves are kept in two parts: the values of all records, one after
// another, and each record's sequence of paths, written only where it differs
// from the previous record's (records of one array mostly share theirs), as
// its length and then the path numbers. Record r's sequence starts at
// shapes[shape_at[r]] and its values follow those of record r - 1.
struct Survey {
  PathTable paths;
  std::vector<const json::Value*> first;
  std::vector<char> constant;
  std::vector<char> raw;
  // Bytes of each path's cells, near what they take in the table: the text
  // of a number or string (a string's quotes too), 5 for any other value.
  std::vector<std::uint64_t> cell_bytes;
  huge_pages::Vector<const json::Value*> values;
  huge_pages::Vector<std::uint32_t> shapes;
  huge_pages::Vector<std::size_t> shape_at;
};

// Flattens every record; nothing when a top-level key holds ".". `leaves`,
// when not 0, is a bound on the number of leaves known ahead; otherwise the
// first eighth of the records sizes the value list for the rest, so a large
// array is not copied into ever larger lists as it grows.
std::optional<Survey> survey(const json::Array& records, const Sparse& sparse, std::size_t leaves) {
  Survey s;
  huge_pages::reserve(s.values, leaves);
  s.shape_at.reserve(records.size());
  Flattener flattener(sparse, s.paths);
  const std::size_t sample = leaves == 0 ? records.size() / 8 : 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r == sample && sample != 0) {
      const double per_record = static_cast<double>(s.values.size()) / static_cast<double>(sample);
      huge_pages::reserve(s.values, static_cast<std::size_t>(per_record * static_cast<double>(records.size()) * 1.0625) + 16);
    }
    const json::Value& record = records[r];
    if (!record.is_object() || !flattener.record(record.members())) return std::nullopt;
    const std::vector<Leaf>& leaves_of = flattener.leaves();
    const std::size_t p_count = s.paths.size();
    if (s.first.size() < p_count) {
      s.first.resize(p_count, nullptr);
      s.constant.resize(p_count, 0);
      s.raw.resize(p_count, 1);
      s.cell_bytes.resize(p_count, 0);
    }
    bool same = !s.shape_at.empty() && s.shapes[s.shape_at.back()] == leaves_of.size();
    for (std::size_t i = 0; same && i < leaves_of.size(); ++i)
      same = s.shapes[s.shape_at.back() + 1 + i] == leaves_of[i].path;
    if (same) {
      s.shape_at.push_back(s.shape_at.back());
    } else {
      s.shape_at.push_back(s.shapes.size());
      s.shapes.push_back(static_cast<std::uint32_t>(leaves_of.size()));
      for (const Leaf& leaf : leaves_of) s.shapes.push_back(leaf.path);
    }
    for (const Leaf& leaf : leaves_of) {
      const json::Value& v = *leaf.value;
      s.values.push_back(&v);
      ++s.paths.holders(leaf.path);
      if (r == 0) {
        s.first[leaf.path] = &v;
        s.constant[leaf.path] = 1;
      } else if (s.constant[leaf.path] && !(v == *s.first[leaf.path])) {
        s.constant[leaf.path] = 0;
      }
      if (s.raw[leaf.path] && !column::is_raw_string(v)) s.raw[leaf.path] = 0;
      s.cell_bytes[leaf.path] += v.is_string() ? v.text().size() + 2 : v.is_number() ? v.text().size() : 5;
    }
  }
  return s;
}

// The top-level keys whose inner paths fill less than 40 percent of their
// cells over n records, in groups of at least 4 paths: such a member stays
// one column of whole values instead of many mostly empty ones.
Sparse sparse_prefixes(const PathTable& paths, std::uint64_t n) {
  std::map<std::string_view, std::pair<std::uint64_t, std::uint64_t>> groups;  // paths, cells filled
  for (std::uint32_t id = 0; id < paths.size(); ++id) {
    const std::string_view path = paths.text(id);
    const std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) continue;
    auto& g = groups[path.substr(0, dot)];
    ++g.first;
    g.second += paths.holders(id);
  }
  Sparse sparse;
  for (const auto& [prefix, g] : groups)
    if (g.first >= 4 && 5 * g.second < 2 * g.first * n) sparse.emplace(prefix);
  return sparse;
}

// The length of the compact JSON of v, measured without keeping the text.
std::uint64_t compact_size(const json::Value& v) {
  std::uint64_t n = 0;
  {
    json::detail::OutBuffer buf(
        [](void* total, std::string_view piece) { *static_cast<std::uint64_t*>(total) += piece.size(); }, &n);
    json::detail::write(v, buf);
  }
  return n;
}

// Writes the table of the surveyed records; the survey's value list is
// used up (its pages may be given back as they are read).
std::optional<std::string> write(const json::Value& source, Survey& survey) {
  const std::size_t r_count = survey.shape_at.size();
  const PathTable& paths = survey.paths;
  const std::size_t p_count = paths.size();
  if (p_count == 0) return std::nullopt;

  // Constant: held by every record with record 0's value. Raw ("s"): held by
  // every record as a string without tab or line feed.
  const std::vector<const json::Value*>& first = survey.first;
  std::vector<char>& constant = survey.constant;
  std::vector<char>& raw = survey.raw;
  std::vector<std::uint32_t> column(p_count, kNone);
  std::uint32_t v_count = 0;
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (paths.holders(id) != r_count) constant[id] = raw[id] = 0;
    if (!constant[id]) column[id] = v_count++;
  }
  const std::size_t c_count = p_count - v_count;

  if (v_count > 1) {
    const std::uint64_t per_line = v_count - 1;
    const bool many = r_count > kManyTabs / per_line;
    if (many) {
      const std::uint64_t json_bytes = compact_size(source);
      if (r_count > json_bytes * kTabsPerJsonByte / per_line) return std::nullopt;
    }
  }

  // The rows dominate the table: their cells and separators, with an
  // eighth more for escapes and values written as JSON, size it ahead.
  std::uint64_t estimate = 64 + r_count * v_count;
  for (std::uint32_t id = 0; id < p_count; ++id)
    if (!constant[id]) estimate += survey.cell_bytes[id];
  std::string out;
  huge_pages::reserve(out, static_cast<std::size_t>(estimate + estimate / 8));
  out += magic;
  out += ' ';
  wire::append_decimal(r_count, out);
  out += ' ';
  wire::append_decimal(c_count, out);
  out += ' ';
  wire::append_decimal(v_count, out);
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (!constant[id]) continue;
    out += '\n';
    json::write_string(paths.text(id), out);
    out += '\t';
    json::write(*first[id], out);
  }
  out += '\n';
  bool tab = false;
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (constant[id]) continue;
    if (tab) out += '\t';
    tab = true;
    json::write_string(paths.text(id), out);
  }
  out += '\n';
  std::vector<std::uint32_t> varying;  // path ids in column order
  varying.reserve(v_count);
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (constant[id]) continue;
    out += raw[id] ? 's' : 'j';
    varying.push_back(id);
  }

  std::vector<const json::Value*> cells(v_count, nullptr);
  std::size_t value_at = 0;
  // Cells that hold arrays or objects count 5 bytes above, which can be far
  // too few: once the first eighth of the rows is written, the rest is
  // reserved at their pace, so such a table grows once instead of doubling
  // its way up (no walk of the cells' trees is needed for their size).
  const std::size_t rows_start = out.size();
  const std::size_t sample = r_count / 8;
  // The value list is read once, front to back, as the table grows: what
  // has been read goes back to the system, so the two are not held whole at
  // once.
  constexpr std::size_t kDiscardStep = (std::size_t(2) << 20) / sizeof(const json::Value*);
  std::size_t discard_at = kDiscardStep;
  for (std::size_t r = 0; r < r_count; ++r) {
    if (value_at >= discard_at) {
      huge_pages::discard_front(survey.values, value_at);
      discard_at = value_at + kDiscardStep;
    }
    if (r == sample && sample != 0) {
      const double per_row = static_cast<double>(out.size() - rows_start) / static_cast<double>(sample);
      const auto rest = static_cast<std::size_t>(per_row * static_cast<double>(r_count - sample) * 1.0625);
      if (out.size() + rest > out.capacity()) out.reserve(out.size() + rest + 64);
    }
    std::fill(cells.begin(), cells.end(), nullptr);
    const std::uint32_t* shape = survey.shapes.data() + survey.shape_at[r];
    for (std::uint32_t i = 1; i <= shape[0]; ++i, ++value_at)
      if (column[shape[i]] != kNone) cells[column[shape[i]]] = survey.values[value_at];
    out += '\n';
    for (std::uint32_t c = 0; c < v_count; ++c) {
      if (c) out += '\t';
      const json::Value* cell = cells[c];
      if (cell == nullptr) continue;
      if (raw[varying[c]])
        out += cell->text();
      else
        json::write(*cell, out);
    }
  }
  return out;
}

}  // namespace

bool flattenable(const json::Value& v) noexcept {
  if (!v.is_object() || v.members().empty()) return false;
  for (const json::Member& m : v.members()) {
    if (m.key.view().find('.') != std::string_view::npos) return false;
    if (m.value.is_object() && !m.value.members().empty() && !flattenable(m.value)) return false;
  }
  return true;
}

std::optional<std::string> encode(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  const json::Array& records = v.array_items();
  if (records.size() < 2) return std::nullopt;
  std::optional<Survey> surveyed = survey(records, Sparse{}, 0);
  if (!surveyed) return std::nullopt;
  const Sparse sparse = sparse_prefixes(surveyed->paths, records.size());
  if (!sparse.empty()) {
    // A sparse member is one leaf in place of its inner ones: the first
    // pass's leaves bound the second's.
    const std::size_t bound = surveyed->values.size();
    surveyed.reset();
    surveyed = survey(records, sparse, bound);
    if (!surveyed) return std::nullopt;
  }
  return write(v, *surveyed);
}

}  // namespace nested

std::optional<Encoded> Nested::try_encode(const json::Value& v, const TokenCounter&) const {
  std::optional<std::string> wire = nested::encode(v);
  if (!wire) return std::nullopt;
  // Equal values have equal canonical JSON (objects hold distinct keys), so
  // the self-check compares the values without writing either.
  std::optional<json::Value> decoded = nested::decode(*wire);
  if (!decoded || !(*decoded == v)) return std::nullopt;
  return Encoded{std::move(*wire), std::move(*decoded)};
}

std::optional<Encoded> Nested::try_encode_checked(const json::Value& v, const TokenCounter&) const {
  std::optional<std::string> wire = nested::encode(v);
  if (!wire || !nested::decodes_to(*wire, v)) return std::nullopt;
  return Encoded{std::move(*wire), json::Value(), true};
}

}  // namespace hv
