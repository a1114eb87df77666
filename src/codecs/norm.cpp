#include "codecs/norm.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "codecs/nested.h"
#include "codecs/rows.h"
#include "codecs/wire.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hv {
namespace norm {
namespace {

// The side kind of a member value, or 0 when it stays in the main record:
// "m" for an object of more than 3 members (spread into key/value rows),
// "a" for a non-empty array whose every element is an object.
char side_kind(const json::Value& v) noexcept {
  if (v.is_object()) return v.members().size() > 3 ? 'm' : 0;
  if (!v.is_array() || v.array_items().empty()) return 0;
  for (const json::Value& e : v.array_items())
    if (!e.is_object()) return 0;
  return 'a';
}

// Finds members of the records by key: first at the place the key has in
// record 0, where records of one array mostly keep it, else through an
// index of the record's keys built on the first miss, so that wide records
// in varying order never cost a scan per key.
class MemberFinder {
 public:
  explicit MemberFinder(const json::Array& records) : records_(records), index_(records.size()) {}

  const json::Value* find(std::size_t r, std::string_view key, std::size_t hint) {
    const json::Object& o = records_[r].members();
    if (hint < o.size() && o[hint].key == key) return &o[hint].value;
    std::vector<std::uint32_t>& idx = index_[r];
    if (idx.empty() && !o.empty()) {
      idx.resize(o.size());
      for (std::uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
      std::sort(idx.begin(), idx.end(), [&o](std::uint32_t a, std::uint32_t b) { return o[a].key.view() < o[b].key.view(); });
    }
    const auto it = std::lower_bound(idx.begin(), idx.end(), key,
                                     [&o](std::uint32_t i, std::string_view k) { return o[i].key.view() < k; });
    return it != idx.end() && o[*it].key == key ? &o[*it].value : nullptr;
  }

 private:
  const json::Array& records_;
  std::vector<std::vector<std::uint32_t>> index_;
};

// The place in record 0 of the first key that every record holds with a
// number or a string, the values' compact JSON texts all distinct; nothing
// when no key qualifies.
std::optional<std::size_t> pick_pivot(const json::Array& records, MemberFinder& finder) {
  const json::Object& first = records.front().members();
  // A number's compact text is its own text and a string's is quoted, so
  // distinct texts are distinct (is string, text) pairs.
  std::vector<std::pair<bool, std::string_view>> texts;
  texts.reserve(records.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    const std::string_view key = first[k].key.view();
    texts.clear();
    bool held = true;
    for (std::size_t r = 0; r < records.size() && held; ++r) {
      const json::Value* v = finder.find(r, key, k);
      held = v && (v->is_number() || v->is_string());
      if (held) texts.emplace_back(v->is_string(), v->text());
    }
    if (!held) continue;
    std::sort(texts.begin(), texts.end());
    if (std::adjacent_find(texts.begin(), texts.end()) == texts.end()) return k;
  }
  return std::nullopt;
}

// One side field while encoding: its kind, and its rows with the pivot
// value of the record each came from (an element for kind "a", a member for
// kind "m").
struct SideField {
  std::string_view name;
  char kind;
  bool mixed = false;
  struct Pair {
    const json::Value* pivot;
    const json::Value* element;
    const json::Member* member;
  };
  std::vector<Pair> pairs;
};

// The foreign-key name of a side field: "_fk" with as many more leading "_"
// as it takes to differ from every key of its rows.
std::string pick_sidefk(const SideField& side) {
  std::set<std::string_view> taken;
  if (side.kind == 'm') {
    taken = {"key", "value"};
  } else {
    for (const SideField::Pair& p : side.pairs)
      for (const json::Member& m : p.element->members()) taken.insert(m.key.view());
  }
  return rows::unused_name("_fk", [&taken](std::string_view n) { return taken.count(n) != 0; });
}

// A table as Nested::try_encode offers it (its text, read back and equal to
// its rows), with what that reading gave and charged, so that the check of
// the whole text need not read it again. (Nested decides nothing by its
// counter.)
struct Table {
  std::string text;
  json::Value rows;
  std::size_t charged = 0;
};

std::optional<Table> table(json::Array rows) {
  const json::Value value(std::move(rows));
  std::optional<std::string> wire = nested::encode(value);
  if (!wire) return std::nullopt;
  codecs::DecodeBudget budget(wire->size());
  std::optional<json::Value> read = nested::detail::decode(*wire, budget, json::max_depth);
  if (!read || !(*read == value)) return std::nullopt;
  return Table{std::move(*wire), std::move(*read), budget.used()};
}

// Splits a line at every tab into exactly n fields; false for any other count.
bool split_fields(std::string_view line, std::string_view* out, std::size_t n) {
  if (wire::count_pieces(line, '\t') != n) return false;
  wire::Splitter fields(line, '\t');
  for (std::size_t i = 0; i < n; ++i) out[i] = *fields.next();
  return true;
}

// One side block while decoding: its field, kind and rows grouped by the
// compact JSON text of their foreign key. A group is folded into the value
// it stands for when a record first takes it.
struct Group {
  json::Array rows;
  json::Value folded;
  std::size_t footprint = 0;
  bool tried = false;
  bool ok = false;
  bool used = false;
};
struct Block {
  std::string field;
  char kind;
  std::vector<Group> groups;
};

// The value of a group's rows under a kind: "a" the array of the rows, "m"
// the object of their "key" and "value" members (a repeated key keeps its
// first place and takes the later value). False for a row it cannot read
// or another kind.
bool fold(char kind, Group& g) {
  if (g.tried) return g.ok;
  g.tried = true;
  if (kind == 'a') {
    g.folded = json::Value(std::move(g.rows));
  } else if (kind == 'm') {
    json::MemberList members;
    members.reserve(g.rows.size());
    for (json::Value& row : g.rows) {
      json::Value* key = row.find("key");
      json::Value* value = row.find("value");
      if (!key || !key->is_string() || !value) return false;
      members.push_back(json::Member{key->text_str(), std::move(*value)});
    }
    g.folded = json::Value(wire::fold_members(std::move(members)));
  } else {
    return false;
  }
  g.rows = json::Array();
  g.footprint = codecs::DecodeBudget::footprint(g.folded);
  g.ok = true;
  return true;
}

// Takes the member named fk out of a row, the row's last member moving into
// its place; nothing when the row has no such member.
std::optional<json::Value> take_member(json::Object& row, std::string_view fk) {
  const std::size_t n = row.size();
  std::size_t at = n;
  for (std::size_t i = 0; i < n && at == n; ++i)
    if (row[i].key == fk) at = i;
  if (at == n) return std::nullopt;
  json::Value taken = std::move(row[at].value);
  json::MemberList rest;
  rest.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) rest.push_back(std::move(row[i == at ? n - 1 : i]));
  row = json::Object(std::move(rest));
  return taken;
}

// Gives a record its side fields in block order. Few are stored one by one;
// many are folded in one sort, which gives the same object.
void store_fields(json::Object& record, std::vector<json::Member>& fields) {
  if (fields.size() <= 8) {
    for (json::Member& f : fields) record.insert(f.key.view(), std::move(f.value));
    return;
  }
  json::MemberList all;
  all.reserve(record.size() + fields.size());
  for (std::size_t i = 0; i < record.size(); ++i) all.push_back(std::move(record[i]));
  for (json::Member& f : fields) all.push_back(std::move(f));
  record = wire::fold_members(std::move(all));
}

// The groups of every block by the compact JSON text of their foreign key,
// each text's (block, group) pairs in block order.
using ByPivot = std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::less<>>;

// Groups the rows of the last block by their foreign key, taken out of each
// row; false when a row lacks it.
bool group_rows(json::Array rows, std::string_view fk, std::vector<Block>& blocks, ByPivot& by_pivot) {
  const auto block = static_cast<std::uint32_t>(blocks.size() - 1);
  Block& b = blocks.back();
  for (json::Value& element : rows) {
    std::optional<json::Value> key = take_member(element.members(), fk);
    if (!key) return false;
    auto& list = by_pivot[json::to_string(*key)];
    if (list.empty() || list.back().first != block) {
      list.emplace_back(block, static_cast<std::uint32_t>(b.groups.size()));
      b.groups.emplace_back();
    }
    b.groups[list.back().second].rows.push_back(std::move(element));
  }
  return true;
}

// Gives each record, block by block, the group of its pivot value. The
// groups of one pivot text are listed in block order, so a record visits
// only the blocks that hold its pivot, never all of them. A block whose
// field is the pivot key itself changes the pivot for the blocks after it.
// False when a record lacks the pivot (with any block), a group does not
// fold, or the budget is spent.
bool fold_sides(json::Array& records, std::string_view pivot, std::vector<Block>& blocks, const ByPivot& by_pivot,
                codecs::DecodeBudget& budget) {
  if (blocks.empty()) return true;
  std::vector<json::Member> taken;
  for (json::Value& rv : records) {
    json::Object& record = rv.members();
    const json::Value* pv = record.find(pivot);
    if (!pv) return false;
    std::string text_of_pivot = json::to_string(*pv);
    std::uint32_t from = 0;
    taken.clear();
    for (bool moved = true; moved;) {
      moved = false;
      const auto it = by_pivot.find(text_of_pivot);
      if (it == by_pivot.end()) break;
      const auto& list = it->second;
      for (auto e = std::lower_bound(list.begin(), list.end(), std::make_pair(from, std::uint32_t{0}));
           e != list.end(); ++e) {
        Block& b = blocks[e->first];
        Group& g = b.groups[e->second];
        if (!fold(b.kind, g)) return false;
        // The rows were charged as their table was read; the first record
        // that takes them stands in for that, every further one is a copy.
        if (g.used && !budget.take(g.footprint)) return false;
        g.used = true;
        taken.push_back(json::Member{json::Str(b.field), g.folded});
        if (b.field == pivot) {
          text_of_pivot = json::to_string(taken.back().value);
          from = e->first + 1;
          moved = true;
          break;
        }
      }
    }
    store_fields(record, taken);
  }
  return true;
}

// The depth a side table of a kind is read at: a folded group sits one
// level ("m", inside the object) or two ("a", inside the array) deeper in
// the record than its rows in their table.
int rows_levels(char kind, int levels) noexcept { return kind == 'a' ? levels - 2 : kind == 'm' ? levels - 1 : levels; }

// An HVNORM text with its tables as read back when they were written.
struct Encoding {
  std::string text;
  std::string pivot;
  Table main;
  struct Side {
    std::string field;
    char kind;
    std::string fk;
    Table table;
  };
  std::vector<Side> sides;
};

std::optional<Encoding> encode_tables(const json::Array& records) {
  if (records.size() < 2) return std::nullopt;
  for (const json::Value& r : records)
    if (!r.is_object()) return std::nullopt;

  // Most arrays of records have no side field: find that out before a
  // pivot is sought or any record copied. (A pivot's values are numbers or
  // strings, so a member that would be a side field is never the pivot.)
  bool any_side = false;
  for (std::size_t r = 0; r < records.size() && !any_side; ++r)
    for (const json::Member& m : records[r].members())
      if (side_kind(m.value) != 0) {
        any_side = true;
        break;
      }
  if (!any_side) return std::nullopt;

  MemberFinder finder(records);
  const std::optional<std::size_t> pivot_at = pick_pivot(records, finder);
  if (!pivot_at) return std::nullopt;
  const std::string_view pivot = records.front().members()[*pivot_at].key.view();

  std::vector<SideField> sides;
  std::map<std::string_view, std::size_t> side_of;
  json::Array mains;
  mains.reserve(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    const json::Value* pv = finder.find(r, pivot, *pivot_at);
    json::MemberList main;
    main.reserve(records[r].members().size());
    for (const json::Member& m : records[r].members()) {
      const char kind = m.key == pivot ? 0 : side_kind(m.value);
      if (kind == 0) {
        main.push_back(m);
        continue;
      }
      auto [it, fresh] = side_of.try_emplace(m.key.view(), sides.size());
      if (fresh) sides.push_back(SideField{m.key.view(), kind, false, {}});
      SideField& side = sides[it->second];
      if (side.kind != kind) side.mixed = true;
      if (kind == 'a') {
        for (const json::Value& e : m.value.array_items()) side.pairs.push_back({pv, &e, nullptr});
      } else {
        for (const json::Member& e : m.value.members()) side.pairs.push_back({pv, nullptr, &e});
      }
    }
    mains.emplace_back(json::Object(std::move(main)));
  }
  if (sides.empty()) return std::nullopt;
  for (const SideField& side : sides)
    if (side.mixed) return std::nullopt;

  Encoding enc;
  enc.pivot = pivot;
  std::optional<Table> main_table = table(std::move(mains));
  if (!main_table) return std::nullopt;
  enc.main = std::move(*main_table);
  std::string& out = enc.text;
  out += magic;
  out += '\t';
  json::write_string(pivot, out);
  out += '\t';
  wire::append_decimal(sides.size(), out);
  out += "\n@main\t";
  wire::append_decimal(wire::count_pieces(enc.main.text, '\n'), out);
  out += '\n';
  out += enc.main.text;

  for (const SideField& side : sides) {
    std::string fk = pick_sidefk(side);
    json::Array rows;
    rows.reserve(side.pairs.size());
    for (const SideField::Pair& p : side.pairs) {
      json::Value row = p.element ? *p.element : rows::key_value_row(p.member->key.view(), p.member->value);
      row.members().append_unique(json::Str(fk), *p.pivot);
      rows.push_back(std::move(row));
    }
    std::optional<Table> side_table = table(std::move(rows));
    if (!side_table) return std::nullopt;
    out += "\n@side\t";
    json::write_string(side.name, out);
    out += '\t';
    out += side.kind;
    out += '\t';
    json::write_string(fk, out);
    out += '\t';
    wire::append_decimal(wire::count_pieces(side_table->text, '\n'), out);
    out += '\n';
    out += side_table->text;
    enc.sides.push_back(Encoding::Side{std::string(side.name), side.kind, std::move(fk), std::move(*side_table)});
  }
  return enc;
}

// What norm::decode reads from an encoding's text, from the tables it read
// back as they were written: each table gives the same rows and charges the
// same output when read again, at the depth norm::decode reads it, so only
// the folding is done anew.
std::optional<json::Value> read_back(Encoding& enc) {
  codecs::DecodeBudget budget(enc.text.size());
  if (!budget.take(enc.main.charged)) return std::nullopt;
  std::vector<Block> blocks;
  ByPivot by_pivot;
  for (Encoding::Side& side : enc.sides) {
    if (!budget.take(side.table.charged) || !wire::nests_within(side.table.rows, rows_levels(side.kind, json::max_depth)))
      return std::nullopt;
    blocks.push_back(Block{std::move(side.field), side.kind, {}});
    if (!group_rows(std::move(side.table.rows.array_items()), side.fk, blocks, by_pivot)) return std::nullopt;
  }
  if (!fold_sides(enc.main.rows.array_items(), enc.pivot, blocks, by_pivot, budget)) return std::nullopt;
  return std::move(enc.main.rows);
}

}  // namespace

std::optional<std::string> encode_with_counter(const json::Array& records, const TokenCounter&) {
  std::optional<Encoding> enc = encode_tables(records);
  if (!enc) return std::nullopt;
  return std::move(enc->text);
}

std::optional<json::Value> detail::decode(std::string_view text, codecs::DecodeBudget& budget, int levels) {
  if (!text.starts_with(magic)) return std::nullopt;
  wire::Splitter lines(text, '\n');

  std::string_view fields[5];
  if (!split_fields(*lines.next(), fields, 3) || fields[0] != magic) return std::nullopt;
  const std::optional<std::string> pivot = wire::read_string_literal(fields[1]);
  const std::optional<std::uint64_t> side_count = wire::parse_unsigned(fields[2]);
  if (!pivot || !side_count) return std::nullopt;

  const std::optional<std::string_view> main_line = lines.next();
  if (!main_line || !split_fields(*main_line, fields, 2) || fields[0] != "@main") return std::nullopt;
  const std::optional<std::uint64_t> main_lines = wire::parse_unsigned(fields[1]);
  if (!main_lines) return std::nullopt;
  const std::optional<std::string_view> main_text = lines.take(*main_lines);
  if (!main_text) return std::nullopt;
  std::optional<json::Value> main = nested::detail::decode(*main_text, budget, levels);
  if (!main) return std::nullopt;
  json::Array& records = main->array_items();

  // Every side block reads at least its side line, so the loop is bounded
  // by the lines present, whatever the count says.
  std::vector<Block> blocks;
  ByPivot by_pivot;
  for (std::uint64_t s = 0; s < *side_count; ++s) {
    const std::optional<std::string_view> side_line = lines.next();
    if (!side_line || !split_fields(*side_line, fields, 5) || fields[0] != "@side" || fields[2].empty())
      return std::nullopt;
    std::optional<std::string> field = wire::read_string_literal(fields[1]);
    const std::optional<std::string> fk = wire::read_string_literal(fields[3]);
    const std::optional<std::uint64_t> rows_lines = wire::parse_unsigned(fields[4]);
    if (!field || !fk || !rows_lines) return std::nullopt;
    const char kind = fields[2].front();
    const std::optional<std::string_view> rows_text = lines.take(*rows_lines);
    if (!rows_text) return std::nullopt;
    std::optional<json::Value> side = nested::detail::decode(*rows_text, budget, rows_levels(kind, levels));
    if (!side) return std::nullopt;

    blocks.push_back(Block{std::move(*field), kind, {}});
    if (!group_rows(std::move(side->array_items()), *fk, blocks, by_pivot)) return std::nullopt;
  }
  if (!lines.done()) return std::nullopt;

  if (!fold_sides(records, *pivot, blocks, by_pivot, budget)) return std::nullopt;
  return main;
}

std::optional<json::Value> decode(std::string_view text) {
  codecs::DecodeBudget budget(text.size());
  return detail::decode(text, budget, json::max_depth);
}

}  // namespace norm

std::optional<Encoded> Normalize::try_encode(const json::Value& v, const TokenCounter&) const {
  if (!v.is_array()) return std::nullopt;
  std::optional<norm::Encoding> enc = norm::encode_tables(v.array_items());
  if (!enc) return std::nullopt;
  // The self-check reads the text as norm::decode would, without reading
  // its tables a second time.
  std::optional<json::Value> decoded = norm::read_back(*enc);
  if (!decoded || !(*decoded == v)) return std::nullopt;
  return Encoded{std::move(enc->text), std::move(*decoded)};
}

}  // namespace hv
