// The trie the HVNEST decoder stores records through: the table's paths
// merged once by their dotted segments, each node remembering where the
// record being built holds its member, so that storing a value costs its
// path's length and never a scan of a wide object. It also compares a record
// with an expected one as it is read, for a check that builds nothing.
//
// Internal to the nested decoder. A builder borrows the budget and the paths
// of one decode, on one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "json/reader.h"
#include "json/value.h"

namespace hv::nested::trie {

using codecs::DecodeBudget;

inline constexpr std::uint32_t kRoot = 0;
inline constexpr std::uint32_t kNone = UINT32_MAX;
inline constexpr std::uint32_t kLeafBit = 0x80000000u;
// Stamps are drawn from a 32-bit clock; each one stands for output already
// charged to the budget, so only a table of hundreds of gigabytes could run
// it out, and such a table is refused.
inline constexpr std::uint32_t kClockLimit = UINT32_MAX - 2;
// A path of more segments than any decodable record could hold.
inline constexpr std::size_t kMaxSegments = json::max_depth;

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
inline unsigned rank(char c) noexcept { return c == '.' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; }

inline bool segment_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  const auto diff = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
  if (diff.first == a.begin() + static_cast<std::ptrdiff_t>(n)) return a.size() < b.size();
  return rank(*diff.first) < rank(*diff.second);
}

// The first 7 bytes of a path in segment order, 9 bits each, the rest 0:
// most comparisons of a sort end on these keys.
inline std::uint64_t segment_key(std::string_view path) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 7; ++i) key = key << 9 | (i < path.size() ? rank(path[i]) + 1 : 0);
  return key;
}

inline std::size_t split_segments(std::string_view path, std::string_view* out) noexcept {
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

  // Whether every path with segments ends in a node of its own that no
  // other path runs through. In such a trie a record holds each node once,
  // nothing stored is replaced or adopted, and a record can be compared with
  // an expected one as it is read (the match calls) instead of being built.
  bool simple(const std::vector<std::uint8_t>& segments, const std::vector<std::uint32_t>& node_of) const {
    std::vector<std::uint8_t> role(nodes_.size(), 0);  // 1: a parent, 2: a path's last node
    for (std::uint32_t n = 1; n < nodes_.size(); ++n) role[nodes_[n].parent] |= 1;
    for (std::size_t p = 0; p < node_of.size(); ++p) {
      if (segments[p] == 0) continue;
      if (role[node_of[p]] != 0) return false;
      role[node_of[p]] = 2;
    }
    return true;
  }

  // Starts comparing a record with `want`, an object; call after
  // start_record(), then a match call per stored value, then end_match().
  void begin_match(const json::Object& want) {
    if (want_.empty()) {
      want_.assign(nodes_.size(), nullptr);
      kids_.assign(nodes_.size(), 0);
      hint_.assign(nodes_.size(), 0);
    }
    want_[kRoot] = &want;
    opened_.clear();
    opened_.push_back(kRoot);
  }

  // Where store() would store `value` at the path ending in `last`, charged
  // as store() charges: whether `want` holds an equal value there. `same`
  // compares the expected value with what would be stored. Requires: a
  // simple trie, between begin_match and end_match.
  template <class Same>
  bool match(std::uint32_t last, Same&& same) {
    std::uint32_t chain[kMaxSegments];
    std::size_t k = 0;
    for (std::uint32_t n = last; n != kRoot; n = nodes_[n].parent) chain[k++] = n;
    if (clock_ >= kClockLimit - k - 1) return false;

    std::uint32_t parent = kRoot;
    for (std::size_t i = k; i-- > 1;) {
      const std::uint32_t id = chain[i];
      Node& n = nodes_[id];
      if (n.version <= nodes_[parent].version) {
        const std::string_view key = paths_.view(n.key);
        if (!budget_.take(DecodeBudget::text_footprint(key.size()) + sizeof(json::Value))) return false;
        n.version = ++clock_;
        const json::Value* held = find(parent, id, key);
        if (!held || !held->is_object()) return false;
        want_[id] = &held->members();
        ++kids_[parent];
        opened_.push_back(id);
      }
      parent = id;
    }
    Node& n = nodes_[chain[0]];
    const std::string_view key = paths_.view(n.key);
    if (!budget_.take(DecodeBudget::text_footprint(key.size()))) return false;
    n.version = ++clock_;
    ++kids_[parent];
    const json::Value* held = find(parent, chain[0], key);
    return held && same(*held);
  }

  // The value `want` holds at the path ending in `last`, looked up as
  // match() looks it up but without charging or marking anything, or null
  // when it holds none there or an object on the way is not yet opened by
  // the record (match() then opens it and answers).
  const json::Value* peek(std::uint32_t last) {
    const std::uint32_t parent = nodes_[last].parent;
    // A node is open when it was stamped later than its parent and that
    // parent is open, up to the root.
    for (std::uint32_t n = parent; n != kRoot; n = nodes_[n].parent)
      if (nodes_[n].version <= nodes_[nodes_[n].parent].version) return nullptr;
    return find(parent, last, paths_.view(nodes_[last].key));
  }

  // Whether every object the record made has as many members as the
  // expected object it was compared with: then the two are equal.
  bool end_match() {
    bool ok = true;
    for (const std::uint32_t id : opened_) {
      if (want_[id]->size() != kids_[id]) ok = false;
      kids_[id] = 0;
    }
    return ok;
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
  // The member of the expected object at `parent` under `key`, or null:
  // tried first where the node's key sat in the record before, then by a
  // scan, or for wide objects through their keys sorted once per record.
  const json::Value* find(std::uint32_t parent, std::uint32_t id, std::string_view key) {
    const json::Object& o = *want_[parent];
    std::uint32_t& hint = hint_[id];
    if (hint < o.size() && o[hint].key.view() == key) return &o[hint].value;
    if (o.size() <= kScanWidth) {
      for (std::uint32_t m = 0; m < o.size(); ++m) {
        if (o[m].key.view() == key) {
          hint = m;
          return &o[m].value;
        }
      }
      return nullptr;
    }
    SortedKeys& sorted = sorted_[parent];
    if (sorted.object != &o || sorted.version != nodes_[parent].version) {
      sorted.object = &o;
      sorted.version = nodes_[parent].version;
      sorted.order.resize(o.size());
      for (std::uint32_t m = 0; m < o.size(); ++m) sorted.order[m] = m;
      std::sort(sorted.order.begin(), sorted.order.end(),
                [&o](std::uint32_t a, std::uint32_t b) { return o[a].key.view() < o[b].key.view(); });
    }
    const auto it = std::lower_bound(sorted.order.begin(), sorted.order.end(), key,
                                     [&o](std::uint32_t m, std::string_view k) { return o[m].key.view() < k; });
    if (it == sorted.order.end() || o[*it].key.view() != key) return nullptr;
    hint = *it;
    return &o[*it].value;
  }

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

  // Objects up to this wide are scanned for a key the hint misses.
  static constexpr std::size_t kScanWidth = 16;
  struct SortedKeys {
    const json::Object* object = nullptr;
    std::uint32_t version = 0;
    std::vector<std::uint32_t> order;
  };

  DecodeBudget& budget_;
  const PathList& paths_;
  std::vector<Node> nodes_;
  // Matching: per node, the expected object it stands for in the record,
  // the members the record has made in it, and where its key was last found.
  std::vector<const json::Object*> want_;
  std::vector<std::uint32_t> kids_;
  std::vector<std::uint32_t> hint_;
  std::vector<std::uint32_t> opened_;  // objects the record made, the root first
  std::unordered_map<std::uint32_t, SortedKeys> sorted_;  // wide expected objects, by node
  std::vector<std::uint32_t> by_parent_;  // node ids by (parent, key), built on the first adoption
  std::uint32_t clock_ = 0;
};

}  // namespace hv::nested::trie
