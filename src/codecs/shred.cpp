#include "codecs/shred.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "codecs/budget.h"
#include "codecs/column.h"
#include "codecs/wire.h"
#include "json/reader.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

namespace hv::shred {
namespace {

// Every value the JSON reader can hold shreds to at most two nodes per level
// (a nullable node over an array or object node) and a leaf, so no honest
// tree is deeper than this. Only chains of nullable nodes over nullable
// nodes, which add nothing, could be; the limit is what bounds recursion.
constexpr int kMaxNodeDepth = 2 * json::max_depth + 2;

constexpr std::size_t kSlot = sizeof(json::Value);

// Charges `count` outputs of `each` bytes in one step; a count too large to
// multiply is over any budget.
bool take_each(codecs::DecodeBudget& budget, std::uint64_t count, std::size_t each) {
  if (each != 0 && count > budget.limit() / each) return false;
  return budget.take(static_cast<std::size_t>(count) * each);
}

// Calls f(r) for every r whose bit is 1, in increasing order. A mask of
// mostly 1s is walked in full; its 1 bits are charged before any walk, and
// its 0 bits are the indexes its line lists.
template <class F>
void for_each_one(const Mask& mask, F&& f) {
  if (!mask.base) {
    for (std::uint64_t r : mask.flipped) f(r);
    return;
  }
  auto skip = mask.flipped.begin();
  for (std::uint64_t r = 0; r < mask.count; ++r) {
    if (skip != mask.flipped.end() && *skip == r) {
      ++skip;
      continue;
    }
    f(r);
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : lines_(text, '\n'), left_(wire::count_pieces(text, '\n')), budget_(text.size()) {}

  // Returns the next line, or nothing once every line has been read.
  std::optional<std::string_view> line() {
    if (left_ == 0) return std::nullopt;
    --left_;
    return lines_.next();
  }
  codecs::DecodeBudget& budget() { return budget_; }

  // Decodes the node at the current line, asked for c values, into out.
  // `room` is how many arrays and objects its values may still open;
  // `depth` is the node's nesting in the tree, counted from 1 at the root.
  // Leaves out with exactly c values, or none for an empty node.
  bool node(std::uint64_t c, int room, int depth, json::Array& out);

 private:
  bool array(std::uint64_t c, int room, int depth, json::Array& out);
  bool leaf(std::uint64_t c, int room, json::Array& out);
  bool nullable(std::uint64_t c, int room, int depth, json::Array& out);
  bool object(std::uint64_t c, int room, int depth, json::Array& out);

  // Decodes a child node and checks that it gives at least `needed` values.
  bool child(std::uint64_t needed, int room, int depth, json::Array& out) {
    if (depth >= kMaxNodeDepth) return false;
    return node(needed, room, depth + 1, out) && out.size() >= needed;
  }

  wire::Splitter lines_;
  std::size_t left_;
  codecs::DecodeBudget budget_;
};

bool Reader::node(std::uint64_t c, int room, int depth, json::Array& out) {
  const std::optional<std::string_view> tag = line();
  if (!tag || tag->size() != 1) return false;
  switch ((*tag)[0]) {
    case 'A':
      return array(c, room, depth, out);
    case 'E':
      return true;
    case 'L':
      return leaf(c, room, out);
    case 'N':
      return nullable(c, room, depth, out);
    case 'O':
      return object(c, room, depth, out);
    default:
      return false;
  }
}

bool Reader::array(std::uint64_t c, int room, int depth, json::Array& out) {
  const std::optional<std::string_view> list = line();
  if (!list) return false;
  // Exactly c lengths: c is then backed by the line before anything is
  // reserved from it.
  const std::size_t n = list->empty() ? 0 : wire::count_pieces(*list, ',');
  if (n != c) return false;
  if (n != 0 && room < 1) return false;
  if (!take_each(budget_, n, kSlot)) return false;
  std::vector<std::uint64_t> lengths;
  lengths.reserve(n);
  std::uint64_t sum = 0;
  if (n != 0) {
    wire::Splitter pieces(*list, ',');
    while (const std::optional<std::string_view> piece = pieces.next()) {
      const std::optional<std::uint64_t> len = wire::parse_unsigned(*piece);
      if (!len || *len > std::numeric_limits<std::uint64_t>::max() - sum) return false;
      sum += *len;
      lengths.push_back(*len);
    }
  }
  json::Array items;
  if (!child(sum, room - 1, depth, items)) return false;
  out.reserve(n);
  auto next = std::make_move_iterator(items.begin());
  for (std::uint64_t len : lengths) {
    const auto end = next + static_cast<std::ptrdiff_t>(len);
    out.emplace_back(json::Array(next, end));
    next = end;
  }
  return true;
}

bool Reader::leaf(std::uint64_t c, int room, json::Array& out) {
  const std::optional<std::string_view> header = line();
  if (!header) return false;
  const std::optional<DecodedCodec> codec = column::parse_codec(*header);
  if (!codec) return false;

  // A constant takes no cell: c copies of it cost their footprint each,
  // charged in full before the first copy is made.
  if (const auto* k = std::get_if<DecodedCodec::Const>(&codec->form)) {
    if (c != 0 && !wire::nests_within(k->value, room)) return false;
    if (!take_each(budget_, c, codecs::DecodeBudget::footprint(k->value))) return false;
    out.assign(static_cast<std::size_t>(c), k->value);
    return true;
  }

  const std::optional<std::string_view> cells = line();
  if (!cells) return false;
  if (c == 0) return cells->empty();
  if (cells->empty()) return false;
  // The delimiter is the line's first character, one to four bytes.
  std::size_t after = 0;
  (void)unicode::next(*cells, after);
  const std::string_view delim = cells->substr(0, after);
  const std::string_view rest = cells->substr(after);
  std::vector<std::string_view> pieces;
  if (delim.size() == 1) {
    if (wire::count_pieces(rest, delim[0]) != c) return false;
    pieces.reserve(static_cast<std::size_t>(c));
    wire::Splitter split(rest, delim[0]);
    while (const std::optional<std::string_view> p = split.next()) pieces.push_back(*p);
  } else {
    for (std::size_t at = 0;;) {
      const std::size_t hit = rest.find(delim, at);
      if (pieces.size() == c) return false;  // more cells than c, stop early
      pieces.push_back(rest.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
      if (hit == std::string_view::npos) break;
      at = hit + delim.size();
    }
    if (pieces.size() != c) return false;
  }

  out.reserve(pieces.size());
  if (const auto* d = std::get_if<DecodedCodec::Dict>(&codec->form)) {
    // Each cell copies one listed value: its footprint is charged before
    // the copy, and a value too deep for this place refuses only when used.
    std::vector<std::size_t> footprint;
    std::vector<char> fits;
    footprint.reserve(d->values.size());
    fits.reserve(d->values.size());
    for (const json::Value& v : d->values) {
      footprint.push_back(codecs::DecodeBudget::footprint(v));
      fits.push_back(wire::nests_within(v, room));
    }
    for (std::string_view cell : pieces) {
      const std::optional<std::uint64_t> i = wire::parse_unsigned(cell);
      if (!i || *i >= d->values.size()) return false;
      const auto at = static_cast<std::size_t>(*i);
      if (!fits[at] || !budget_.take(footprint[at])) return false;
      out.push_back(d->values[at]);
    }
    return true;
  }
  const auto* affix = std::get_if<DecodedCodec::Affix>(&codec->form);
  const bool is_json = std::holds_alternative<DecodedCodec::Json>(codec->form);
  const std::size_t added = affix ? affix->prefix.size() + affix->suffix.size() : 0;
  for (std::string_view cell : pieces) {
    // A string is charged before it is built: an affix adds its prefix and
    // suffix to every cell, however short the cell.
    if (!is_json && !budget_.take(codecs::DecodeBudget::text_footprint(cell.size() + added))) return false;
    std::optional<json::Value> v = column::decode_cell(*codec, cell);
    if (!v) return false;
    // A JSON cell stands for at most a few value slots per byte of wire.
    if (is_json && (!wire::nests_within(*v, room) || !budget_.take(*v))) return false;
    out.push_back(std::move(*v));
  }
  return true;
}

bool Reader::nullable(std::uint64_t c, int room, int depth, json::Array& out) {
  const std::optional<std::string_view> text = line();
  if (!text) return false;
  const std::optional<Mask> mask = decode_mask(*text, c);
  if (!mask) return false;
  const std::uint64_t nulls = mask->ones();
  // The walk below makes c slots and moves every child value once more;
  // charging all c of them (not only the nulls) keeps a chain of nullable
  // nodes, a few bytes of wire each, from moving the same values once per
  // level for free.
  if (nulls != 0 && !take_each(budget_, c, kSlot)) return false;
  json::Array present;
  if (!child(c - nulls, room, depth, present)) return false;
  if (nulls == 0) {
    out = std::move(present);
    out.resize(static_cast<std::size_t>(c));
    return true;
  }
  out.reserve(static_cast<std::size_t>(c));
  auto next = present.begin();
  auto null_at = mask->flipped.begin();
  for (std::uint64_t r = 0; r < c; ++r) {
    const bool listed = null_at != mask->flipped.end() && *null_at == r;
    if (listed) ++null_at;
    if (listed != mask->base)
      out.emplace_back();
    else
      out.push_back(std::move(*next++));
  }
  return true;
}

bool Reader::object(std::uint64_t c, int room, int depth, json::Array& out) {
  const std::optional<std::string_view> count = line();
  if (!count) return false;
  const std::optional<std::uint64_t> k = wire::parse_unsigned(*count);
  // Each key takes a line of its own: a count the remaining lines cannot
  // back is refused before anything is reserved from it.
  if (!k || *k > left_ || *k > std::numeric_limits<std::uint32_t>::max()) return false;
  const auto nkeys = static_cast<std::size_t>(*k);

  std::vector<json::Str> keys;
  std::vector<Mask> masks;
  keys.reserve(nkeys);
  masks.reserve(nkeys);
  for (std::size_t i = 0; i < nkeys; ++i) {
    const std::string_view key_line = *line();
    const std::size_t tab = key_line.find('\t');
    if (tab == std::string_view::npos) return false;
    std::optional<std::string> key = wire::read_string_literal(key_line.substr(0, tab));
    if (!key) return false;
    std::optional<Mask> mask = decode_mask(key_line.substr(tab + 1), c);
    if (!mask) return false;
    keys.emplace_back(*key);
    masks.push_back(std::move(*mask));
  }

  // Every record opens an object, and every 1 bit inserts one key: both
  // are charged before any child is read.
  if (c != 0 && room < 1) return false;
  if (!take_each(budget_, c, kSlot)) return false;
  std::uint64_t hits = 0;
  for (std::size_t i = 0; i < nkeys; ++i) {
    if (!take_each(budget_, masks[i].ones(), codecs::DecodeBudget::text_footprint(keys[i].size()))) return false;
    hits += masks[i].ones();  // charged at 32 bytes or more each: cannot wrap
  }

  std::vector<json::Array> children(nkeys);
  for (std::size_t i = 0; i < nkeys; ++i)
    if (!child(masks[i].ones(), room - 1, depth, children[i])) return false;

  // A key named on two lines is one member, at the place of the first line
  // the record has, holding the value of the last. Keys are numbered by
  // their first line through an ordered index.
  std::vector<std::uint32_t> id(nkeys);
  std::size_t distinct = 0;
  {
    std::map<std::string_view, std::uint32_t> first;
    for (std::size_t i = 0; i < nkeys; ++i) {
      const auto [it, fresh] = first.try_emplace(keys[i].view(), static_cast<std::uint32_t>(distinct));
      if (fresh) ++distinct;
      id[i] = it->second;
    }
  }

  // The key lines each record has, in line order (a compressed index: the
  // records' ranges in one array), so that a record is built in one pass
  // over its own keys, never over all K.
  const auto nrec = static_cast<std::size_t>(c);
  std::vector<std::size_t> start(nrec + 1, 0);
  for (const Mask& m : masks) for_each_one(m, [&](std::uint64_t r) { ++start[static_cast<std::size_t>(r) + 1]; });
  for (std::size_t r = 0; r < nrec; ++r) start[r + 1] += start[r];
  std::vector<std::uint32_t> line_of(static_cast<std::size_t>(hits));
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < nkeys; ++i)
      for_each_one(masks[i], [&](std::uint64_t r) { line_of[fill[static_cast<std::size_t>(r)]++] = static_cast<std::uint32_t>(i); });
  }

  std::vector<std::size_t> taken(nkeys, 0);
  std::vector<std::size_t> seen_in(distinct, std::numeric_limits<std::size_t>::max());
  std::vector<std::uint32_t> slot(distinct, 0);
  out.reserve(nrec);
  for (std::size_t r = 0; r < nrec; ++r) {
    json::MemberList members;
    members.reserve(start[r + 1] - start[r]);
    for (std::size_t h = start[r]; h < start[r + 1]; ++h) {
      const std::uint32_t i = line_of[h];
      json::Value& value = children[i][taken[i]++];
      const std::uint32_t d = id[i];
      if (seen_in[d] == r) {
        members[slot[d]].value = std::move(value);
      } else {
        seen_in[d] = r;
        slot[d] = static_cast<std::uint32_t>(members.size());
        members.push_back(json::Member{keys[i], std::move(value)});
      }
    }
    out.emplace_back(json::Object(std::move(members)));
  }
  return true;
}

}  // namespace

std::optional<Mask> decode_mask(std::string_view line, std::uint64_t c) {
  if (line.empty()) return std::nullopt;
  Mask mask;
  mask.count = c;
  const char sign = line[0];
  if (line.size() == 1) {
    if (sign != '*' && sign != '+' && sign != '-') return std::nullopt;
    mask.base = sign != '+';
    return mask;
  }
  if (sign != '+' && sign != '-') return std::nullopt;
  mask.base = sign == '-';
  wire::Splitter pieces(line.substr(1), ',');
  while (const std::optional<std::string_view> piece = pieces.next()) {
    const std::optional<std::uint64_t> i = wire::parse_unsigned(*piece);
    if (!i || *i >= c) return std::nullopt;
    mask.flipped.push_back(*i);
  }
  // Indexes may repeat and come in any order; writers usually list them
  // sorted.
  if (!std::is_sorted(mask.flipped.begin(), mask.flipped.end())) std::sort(mask.flipped.begin(), mask.flipped.end());
  mask.flipped.erase(std::unique(mask.flipped.begin(), mask.flipped.end()), mask.flipped.end());
  return mask;
}

std::optional<json::Value> decode(std::string_view text) {
  if (!text.starts_with(magic)) return std::nullopt;
  Reader reader(text);
  const std::string_view header = *reader.line();
  wire::Splitter tokens(unicode::trim(header.substr(magic.size())), ' ');
  const std::string_view form = *tokens.next();

  std::optional<json::Value> result;
  json::Array values;
  if (form == "V") {
    if (!tokens.done()) return std::nullopt;
    if (!reader.node(1, json::max_depth, 1, values) || values.size() != 1) return std::nullopt;
    result = std::move(values.front());
  } else if (form == "A") {
    const std::optional<std::string_view> count = tokens.next();
    if (!count || !tokens.done()) return std::nullopt;
    const std::optional<std::uint64_t> n = wire::parse_unsigned(*count);
    if (!n || !reader.budget().take(kSlot)) return std::nullopt;
    // The array around the values opens the first level.
    if (!reader.node(*n, json::max_depth - 1, 1, values)) return std::nullopt;
    result = json::Value(std::move(values));
  } else {
    return std::nullopt;
  }

  const std::optional<std::string_view> after = reader.line();
  if (after && !after->empty()) return std::nullopt;
  return result;
}

}  // namespace hv::shred
