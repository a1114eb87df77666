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

// Every record flattened: record r's leaves are leaves[begin[r], begin[r+1]),
// in the order they are met. Values are borrowed from the records.
struct Flat {
  PathTable paths;
  huge_pages::Vector<Leaf> leaves;
  huge_pages::Vector<std::size_t> begin{0};
};

class Flattener {
 public:
  Flattener(const Sparse& sparse, Flat& flat) : sparse_(sparse), flat_(flat) {}

  // Appends the leaves of one record; false when a top-level key holds ".".
  bool record(const json::Object& o) {
    ++record_;
    guess_ = 0;
    scratch_.clear();
    if (!into(o, true, false)) return false;
    previous_ = flat_.begin.back();
    flat_.begin.push_back(flat_.leaves.size());
    return true;
  }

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
    const std::size_t at = previous_ + guess_++;
    if (flat_.begin.size() > 1 && at < flat_.begin.back()) {
      const std::uint32_t g = flat_.leaves[at].path;
      if (flat_.paths.text(g) == scratch_) id = g;
    }
    if (id == kNone) id = flat_.paths.id(scratch_);
    if (id >= seen_.size()) seen_.resize(flat_.paths.size(), Seen{0, 0});
    Seen& s = seen_[id];
    if (s.record == record_) {
      // Only an empty top-level key can lead two leaves to one path: the
      // path keeps its place and takes the later value.
      flat_.leaves[s.at].value = &v;
      return;
    }
    s = Seen{record_, flat_.leaves.size()};
    flat_.leaves.push_back(Leaf{id, &v});
    ++flat_.paths.holders(id);
  }

  struct Seen {
    std::uint64_t record;
    std::size_t at;
  };

  const Sparse& sparse_;
  Flat& flat_;
  std::string scratch_;
  std::vector<Seen> seen_;
  std::uint64_t record_ = 0;
  std::size_t previous_ = 0;  // first leaf of the previous record
  std::size_t guess_ = 0;
};

// Flattens every record. `leaves`, when not 0, is a bound on the number of
// leaves known ahead; otherwise the first eighth of the records sizes the
// leaf list for the rest, so a large array is not copied into ever larger
// lists as it grows.
std::optional<Flat> flatten_all(const json::Array& records, const Sparse& sparse, std::size_t leaves) {
  Flat flat;
  flat.begin.reserve(records.size() + 1);
  huge_pages::reserve(flat.leaves, leaves);
  Flattener flattener(sparse, flat);
  const std::size_t sample = leaves == 0 ? records.size() / 8 : 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i == sample && sample != 0) {
      const double per_record = static_cast<double>(flat.leaves.size()) / static_cast<double>(sample);
      huge_pages::reserve(flat.leaves, static_cast<std::size_t>(per_record * static_cast<double>(records.size()) * 1.0625) + 16);
    }
    const json::Value& r = records[i];
    if (!r.is_object() || !flattener.record(r.members())) return std::nullopt;
  }
  return flat;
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

std::optional<std::string> write(const json::Value& source, const Flat& flat) {
  const std::size_t r_count = flat.begin.size() - 1;
  const std::size_t p_count = flat.paths.size();
  if (p_count == 0) return std::nullopt;

  // Constant: held by every record with record 0's value. Raw ("s"): held by
  // every record as a string without tab or line feed.
  std::vector<const json::Value*> first(p_count, nullptr);
  std::vector<char> constant(p_count, 0);
  std::vector<char> raw(p_count, 1);
  for (std::size_t i = flat.begin[0]; i < flat.begin[1]; ++i) {
    first[flat.leaves[i].path] = flat.leaves[i].value;
    constant[flat.leaves[i].path] = 1;
  }
  // Bytes of each path's cells, near what they take in the table: the text
  // of a number or string (a string's quotes too), 5 for any other value.
  std::vector<std::uint64_t> cell_bytes(p_count, 0);
  for (std::size_t i = 0; i < flat.leaves.size(); ++i) {
    const Leaf& leaf = flat.leaves[i];
    if (constant[leaf.path] && i >= flat.begin[1] && !(*leaf.value == *first[leaf.path])) constant[leaf.path] = 0;
    if (raw[leaf.path] && !column::is_raw_string(*leaf.value)) raw[leaf.path] = 0;
    const json::Value& v = *leaf.value;
    cell_bytes[leaf.path] += v.is_string() ? v.text().size() + 2 : v.is_number() ? v.text().size() : 5;
  }
  std::vector<std::uint32_t> column(p_count, kNone);
  std::uint32_t v_count = 0;
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (flat.paths.holders(id) != r_count) constant[id] = raw[id] = 0;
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
    if (!constant[id]) estimate += cell_bytes[id];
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
    json::write_string(flat.paths.text(id), out);
    out += '\t';
    json::write(*first[id], out);
  }
  out += '\n';
  bool tab = false;
  for (std::uint32_t id = 0; id < p_count; ++id) {
    if (constant[id]) continue;
    if (tab) out += '\t';
    tab = true;
    json::write_string(flat.paths.text(id), out);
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
  // Cells that hold arrays or objects count 5 bytes above, which can be far
  // too few: once the first eighth of the rows is written, the rest is
  // reserved at their pace, so such a table grows once instead of doubling
  // its way up (no walk of the cells' trees is needed for their size).
  const std::size_t rows_start = out.size();
  const std::size_t sample = r_count / 8;
  for (std::size_t r = 0; r < r_count; ++r) {
    if (r == sample && sample != 0) {
      const double per_row = static_cast<double>(out.size() - rows_start) / static_cast<double>(sample);
      const auto rest = static_cast<std::size_t>(per_row * static_cast<double>(r_count - sample) * 1.0625);
      if (out.size() + rest > out.capacity()) out.reserve(out.size() + rest + 64);
    }
    std::fill(cells.begin(), cells.end(), nullptr);
    for (std::size_t i = flat.begin[r]; i < flat.begin[r + 1]; ++i) {
      const Leaf& leaf = flat.leaves[i];
      if (column[leaf.path] != kNone) cells[column[leaf.path]] = leaf.value;
    }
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
  std::optional<Flat> flat = flatten_all(records, Sparse{}, 0);
  if (!flat) return std::nullopt;
  const Sparse sparse = sparse_prefixes(flat->paths, records.size());
  if (!sparse.empty()) {
    // A sparse member is one leaf in place of its inner ones: the first
    // pass's leaves bound the second's.
    const std::size_t bound = flat->leaves.size();
    flat.reset();
    flat = flatten_all(records, sparse, bound);
    if (!flat) return std::nullopt;
  }
  return write(v, *flat);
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
