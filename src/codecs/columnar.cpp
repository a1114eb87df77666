#include "codecs/columnar.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "codecs/budget.h"
#include "codecs/column.h"
#include "codecs/wire.h"
#include "json/reader.h"
#include "json/writer.h"
#include "unicode/text.h"
#include "platform/huge_pages.h"
#include "platform/seeded_hash.h"

namespace hv {
namespace columnar {
namespace {

// A decoded table nests its cells inside an object inside the array, so a
// cell may open two levels fewer than the reader allows.
constexpr int kCellLevels = json::max_depth - 2;

// The member indexes of an object in the byte order of their keys.
std::vector<std::size_t> key_order(const json::Object& o) {
  std::vector<std::size_t> order(o.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&o](std::size_t a, std::size_t b) { return o[a].key.view() < o[b].key.view(); });
  return order;
}

// The value under each column, row-major; nothing when some element is not
// a flat record with exactly these keys. Requires: keys are sorted and are
// the first record's keys.
std::optional<huge_pages::Vector<const json::Value*>> gather(const json::Array& rows,
                                                      const std::vector<std::string_view>& keys) {
  const std::size_t c = keys.size();
  // Where each column sits in the first record: later records usually keep
  // that order, which makes the lookup one comparison. A record in another
  // order is matched through its own sorted keys, so wide records never cost
  // a search per column.
  const std::vector<std::size_t> guess = key_order(rows.front().members());

  huge_pages::Vector<const json::Value*> cells;
  huge_pages::reserve(cells, rows.size() * c);
  for (const json::Value& row : rows) {
    if (!row.is_object()) return std::nullopt;
    const json::Object& o = row.members();
    // Keys of an object are distinct, so the right size and every column
    // present means exactly the columns.
    if (o.size() != c) return std::nullopt;
    std::size_t j = 0;
    while (j < c && o[guess[j]].key.view() == keys[j]) ++j;
    const std::vector<std::size_t> own = j == c ? std::vector<std::size_t>() : key_order(o);
    const std::vector<std::size_t>& at = j == c ? guess : own;
    for (j = 0; j < c; ++j) {
      const json::Member& m = o[at[j]];
      if (m.key.view() != keys[j] || !m.value.is_scalar()) return std::nullopt;
      cells.push_back(&m.value);
    }
  }
  return cells;
}

}  // namespace

std::optional<std::string> encode(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  const json::Array& rows = v.array_items();
  if (rows.size() < 2 || !rows.front().is_object()) return std::nullopt;
  const json::Object& first = rows.front().members();
  if (first.empty()) return std::nullopt;

  std::vector<std::string_view> keys;
  keys.reserve(first.size());
  for (const json::Member& m : first) keys.push_back(m.key.view());
  std::sort(keys.begin(), keys.end());
  const std::size_t c = keys.size();

  const std::optional<huge_pages::Vector<const json::Value*>> cells = gather(rows, keys);
  if (!cells) return std::nullopt;

  // Each column takes the quick codec choice (Str or Json), which never
  // counts tokens. One pass over the records feeds it and sizes the wire
  // from the cells' texts, which dominate it (no copies of a growing string).
  const std::size_t r = rows.size();
  std::vector<column::QuickChoice> choices(c);
  std::size_t estimate = 64;
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      const json::Value& cell = *(*cells)[i * c + j];
      choices[j].add(cell);
      estimate += 1 + (cell.is_number() || cell.is_string() ? cell.text().size() + 2 : 5);
    }
  }
  std::vector<ColumnCodec> codecs;
  codecs.reserve(c);
  for (const column::QuickChoice& choice : choices) codecs.push_back(choice.codec());

  std::string out;
  huge_pages::reserve(out, estimate);
  out += magic;
  out += ' ';
  wire::append_decimal(r, out);
  out += '\n';
  wire::append_decimal(c, out);
  for (std::string_view k : keys) {
    out += '\t';
    json::write_string(k, out);
  }
  for (const ColumnCodec& codec : codecs) {
    out += '\n';
    out += column::codec_header(codec);
  }
  for (std::size_t i = 0; i < r; ++i) {
    out += '\n';
    bool first_cell = true;
    for (std::size_t j = 0; j < c; ++j) {
      if (std::holds_alternative<ColumnCodec::Const>(codecs[j].form)) continue;
      if (!first_cell) out += '\t';
      first_cell = false;
      column::append_cell(codecs[j], i, *(*cells)[i * c + j], out);
    }
  }
  return out;
}

namespace {

// What the lines before the rows of an HVCOL text say, checked: the
// splitter stands on the first row line.
struct Head {
  explicit Head(std::string_view text) : lines(text, '\n'), budget(text.size()) {}

  wire::Splitter lines;
  codecs::DecodeBudget budget;
  std::size_t nrows = 0;
  // The keys in column order; a key repeated in the key line keeps its
  // first place and takes the later column's value, as inserting into an
  // object would: members are the distinct keys, slot[j] is column j's.
  std::vector<std::string> keys;
  std::vector<json::Str> members;
  std::vector<std::size_t> slot;
  std::vector<DecodedCodec> codecs;
  std::size_t with_cells = 0;  // columns that take a cell per row
  // What a row costs apart from its non-constant cells.
  std::size_t fixed_per_row = 0;
};

bool read_head(std::string_view text, Head& head) {
  if (!text.starts_with(magic)) return false;
  // Counting the lines first lets every count below be checked against what
  // is there before anything is reserved from it.
  const std::size_t lines_total = wire::count_pieces(text, '\n');
  wire::Splitter& lines = head.lines;

  const std::optional<std::uint64_t> r =
      wire::parse_unsigned(unicode::trim(lines.next()->substr(magic.size())));
  if (!r) return false;

  const std::optional<std::string_view> key_line = lines.next();
  if (!key_line) return false;
  wire::Splitter key_fields(*key_line, '\t');
  const std::optional<std::uint64_t> c = wire::parse_unsigned(*key_fields.next());
  if (!c || wire::count_pieces(*key_line, '\t') - 1 != *c) return false;
  // Exactly C header lines and R row lines follow, and nothing after them.
  const std::size_t body = lines_total - 2;
  if (*c > body || body - *c != *r) return false;
  const std::size_t ncols = static_cast<std::size_t>(*c);
  head.nrows = static_cast<std::size_t>(*r);

  std::vector<std::string>& keys = head.keys;
  keys.reserve(ncols);
  while (const auto field = key_fields.next()) {
    std::optional<std::string> key = wire::read_string_literal(*field);
    if (!key) return false;
    keys.push_back(std::move(*key));
  }

  head.slot.resize(ncols);
  {
    std::unordered_map<std::string_view, std::size_t, seeded_hash::Hash, std::equal_to<>> first_place;
    for (std::size_t j = 0; j < ncols; ++j) {
      auto [it, fresh] = first_place.try_emplace(keys[j], head.members.size());
      if (fresh) head.members.emplace_back(keys[j]);
      head.slot[j] = it->second;
    }
  }

  head.codecs.reserve(ncols);
  for (std::size_t j = 0; j < ncols; ++j) {
    std::optional<DecodedCodec> codec = column::parse_codec(*lines.next());
    if (!codec) return false;
    if (const auto* k = std::get_if<DecodedCodec::Const>(&codec->form)) {
      if (!wire::nests_within(k->value, kCellLevels)) return false;
    } else {
      ++head.with_cells;
      if (const auto* d = std::get_if<DecodedCodec::Dict>(&codec->form))
        for (const json::Value& value : d->values)
          if (!wire::nests_within(value, kCellLevels)) return false;
    }
    head.codecs.push_back(std::move(*codec));
  }

  // A constant column takes no bytes per row, so a short table can stand for
  // very many values: every row is charged to the decode budget before it
  // is built. What a row costs apart from its non-constant cells is the same
  // for every row, so it is measured once.
  head.fixed_per_row = sizeof(json::Value);
  for (const json::Str& key : head.members) head.fixed_per_row += codecs::DecodeBudget::text_footprint(key.size());
  for (const DecodedCodec& codec : head.codecs)
    if (const auto* k = std::get_if<DecodedCodec::Const>(&codec.form))
      head.fixed_per_row += codecs::DecodeBudget::footprint(k->value);
  return true;
}

// Reads the next row line's cells, charging the row, and hands each column's
// value to the callbacks in column order: a raw string cell's text (checked
// and charged as the string it decodes to) to raw(j, text), a simple json
// cell (charged likewise) to simple(j, cell), any other decoded value to
// cell(j, value). Returns false as soon as the line proves invalid, the
// budget is spent or a callback returns false.
template <class Raw, class Simple, class Cell>
bool read_cells(Head& head, Raw&& raw, Simple&& simple, Cell&& cell) {
  const std::string_view line = *head.lines.next();
  if (!head.budget.take(head.fixed_per_row)) return false;
  if (head.with_cells != 0 && wire::count_pieces(line, '\t') != head.with_cells) return false;
  wire::Splitter cells(line, '\t');
  for (std::size_t j = 0; j < head.codecs.size(); ++j) {
    const DecodedCodec& codec = head.codecs[j];
    if (std::holds_alternative<DecodedCodec::Str>(codec.form)) {
      // What decode_cell would make of it, without making it.
      const std::string_view text = *cells.next();
      if (!unicode::is_valid_utf8(text) || !head.budget.take(codecs::DecodeBudget::text_footprint(text.size())) ||
          !raw(j, text))
        return false;
      continue;
    }
    const bool is_const = std::holds_alternative<DecodedCodec::Const>(codec.form);
    if (std::holds_alternative<DecodedCodec::Json>(codec.form)) {
      // A scalar: always within the nesting bound.
      const std::string_view text = *cells.next();
      if (const std::optional<wire::SimpleCell> s = wire::read_simple_cell(text)) {
        if (!head.budget.take(s->footprint()) || !simple(j, *s)) return false;
        continue;
      }
      std::optional<json::Value> v = wire::read_json_cell(text);
      if (!v || !wire::nests_within(*v, kCellLevels) || !head.budget.take(*v) || !cell(j, std::move(*v)))
        return false;
      continue;
    }
    std::optional<json::Value> v = column::decode_cell(codec, is_const ? std::nullopt : cells.next());
    if (!v) return false;
    if (std::holds_alternative<DecodedCodec::Json>(codec.form) && !wire::nests_within(*v, kCellLevels))
      return false;
    if (!is_const && !head.budget.take(*v)) return false;
    if (!cell(j, std::move(*v))) return false;
  }
  return true;
}

// Reads the next row line into a record.
std::optional<json::Value> read_record(Head& head) {
  json::MemberList members_of_row(head.members.size());
  for (std::size_t k = 0; k < head.members.size(); ++k) members_of_row[k].key = head.members[k];
  const bool ok = read_cells(
      head,
      [&](std::size_t j, std::string_view text) {
        members_of_row[head.slot[j]].value = json::Value::string(text);
        return true;
      },
      [&](std::size_t j, const wire::SimpleCell& s) {
        members_of_row[head.slot[j]].value = s.value();
        return true;
      },
      [&](std::size_t j, json::Value v) {
        members_of_row[head.slot[j]].value = std::move(v);
        return true;
      });
  if (!ok) return std::nullopt;
  return json::Value(json::Object(std::move(members_of_row)));
}

}  // namespace

std::optional<json::Value> decode(std::string_view text) {
  Head head(text);
  if (!read_head(text, head)) return std::nullopt;
  json::Array rows;
  rows.reserve(head.nrows);
  for (std::size_t i = 0; i < head.nrows; ++i) {
    std::optional<json::Value> record = read_record(head);
    if (!record) return std::nullopt;
    rows.push_back(std::move(*record));
  }
  return json::Value(std::move(rows));
}

bool for_each_record(std::string_view text, void (*row)(void* context, const json::Value& record), void* context) {
  Head head(text);
  if (!read_head(text, head)) return false;
  for (std::size_t i = 0; i < head.nrows; ++i) {
    std::optional<json::Value> record = read_record(head);
    if (!record) return false;
    row(context, *record);
  }
  return true;
}

bool decodes_to(std::string_view text, const json::Value& v) {
  if (!v.is_array()) return false;
  const json::Array& expected = v.array_items();
  Head head(text);
  if (!read_head(text, head) || head.nrows != expected.size()) return false;
  // With distinct keys a row equals its record when the record has as many
  // members and holds each column's key with that column's value: each cell
  // is compared where it is read, and no row is built. Where each key sits
  // in a record is guessed from the record before.
  // A record in another order is searched through its own sorted keys, so
  // wide records never cost a scan per column.
  const bool distinct = head.members.size() == head.keys.size();
  std::vector<std::size_t> at(head.keys.size(), 0);
  std::vector<std::size_t> sorted;
  for (const json::Value& want : expected) {
    if (!distinct) {
      const std::optional<json::Value> record = read_record(head);
      if (!record || !(*record == want)) return false;
      continue;
    }
    if (!want.is_object() || want.members().size() != head.keys.size()) return false;
    const json::Object& o = want.members();
    sorted.clear();
    // The member of the record under column j's key, or null.
    const auto member = [&](std::size_t j) -> const json::Value* {
      const std::string_view key = head.keys[j];
      if (o[at[j]].key.view() != key) {
        if (sorted.empty()) sorted = key_order(o);
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                         [&o](std::size_t m, std::string_view k) { return o[m].key.view() < k; });
        if (it == sorted.end() || o[*it].key.view() != key) return nullptr;
        at[j] = *it;
      }
      return &o[at[j]].value;
    };
    const bool ok = read_cells(
        head,
        [&](std::size_t j, std::string_view raw_text) {
          const json::Value* m = member(j);
          return m && m->is_string() && m->text() == raw_text;
        },
        [&](std::size_t j, const wire::SimpleCell& s) {
          const json::Value* m = member(j);
          return m && s.equals(*m);
        },
        [&](std::size_t j, const json::Value& cell) {
          const json::Value* m = member(j);
          return m && cell == *m;
        });
    if (!ok) return false;
  }
  return true;
}

}  // namespace columnar

std::optional<Encoded> Columnar::try_encode(const json::Value& v, const TokenCounter&) const {
  std::optional<std::string> wire = columnar::encode(v);
  if (!wire) return std::nullopt;
  std::optional<json::Value> decoded = columnar::decode(*wire);
  if (!decoded) return std::nullopt;
  return Encoded{std::move(*wire), std::move(*decoded)};
}

std::optional<Encoded> Columnar::try_encode_checked(const json::Value& v, const TokenCounter&) const {
  std::optional<std::string> wire = columnar::encode(v);
  if (!wire) return std::nullopt;
  if (columnar::decodes_to(*wire, v)) return Encoded{std::move(*wire), json::Value(), true};
  // A table that reads back to another value is offered all the same, with
  // that value, for admission to judge.
  std::optional<json::Value> decoded = columnar::decode(*wire);
  if (!decoded) return std::nullopt;
  return Encoded{std::move(*wire), std::move(*decoded)};
}

}  // namespace hv
