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
std::optional<std::vector<const json::Value*>> gather(const json::Array& rows,
                                                      const std::vector<std::string_view>& keys) {
  const std::size_t c = keys.size();
  // Where each column sits in the first record: later records usually keep
  // that order, which makes the lookup one comparison. A record in another
  // order is matched through its own sorted keys, so wide records never cost
  // a search per column.
  const std::vector<std::size_t> guess = key_order(rows.front().members());

  std::vector<const json::Value*> cells;
  cells.reserve(rows.size() * c);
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

  const std::optional<std::vector<const json::Value*>> cells = gather(rows, keys);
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
  out.reserve(estimate);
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

// Reads an HVCOL text row by row: start(R) once the header holds together,
// then row(record) for each of the R rows in turn. Returns false as soon as
// the text proves invalid or a callback returns false.
template <class Start, class Row>
bool read_rows(std::string_view text, Start&& start, Row&& row) {
  if (!text.starts_with(magic)) return false;
  // Counting the lines first lets every count below be checked against what
  // is there before anything is reserved from it.
  const std::size_t lines_total = wire::count_pieces(text, '\n');
  wire::Splitter lines(text, '\n');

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
  const std::size_t nrows = static_cast<std::size_t>(*r);

  std::vector<std::string> keys;
  keys.reserve(ncols);
  while (const auto field = key_fields.next()) {
    std::optional<std::string> key = wire::read_string_literal(*field);
    if (!key) return false;
    keys.push_back(std::move(*key));
  }

  // A key repeated in the key line keeps its first place and takes the
  // later column's value, as inserting into an object would.
  std::vector<json::Str> members;
  std::vector<std::size_t> slot(ncols);
  {
    std::unordered_map<std::string_view, std::size_t, seeded_hash::Hash, std::equal_to<>> first_place;
    for (std::size_t j = 0; j < ncols; ++j) {
      auto [it, fresh] = first_place.try_emplace(keys[j], members.size());
      if (fresh) members.emplace_back(keys[j]);
      slot[j] = it->second;
    }
  }

  std::vector<DecodedCodec> codecs;
  codecs.reserve(ncols);
  std::size_t with_cells = 0;
  for (std::size_t j = 0; j < ncols; ++j) {
    std::optional<DecodedCodec> codec = column::parse_codec(*lines.next());
    if (!codec) return false;
    if (const auto* k = std::get_if<DecodedCodec::Const>(&codec->form)) {
      if (!wire::nests_within(k->value, kCellLevels)) return false;
    } else {
      ++with_cells;
      if (const auto* d = std::get_if<DecodedCodec::Dict>(&codec->form))
        for (const json::Value& value : d->values)
          if (!wire::nests_within(value, kCellLevels)) return false;
    }
    codecs.push_back(std::move(*codec));
  }

  // A constant column takes no bytes per row, so a short table can stand for
  // very many values: every row is charged to the decode budget before it
  // is built. What a row costs apart from its non-constant cells is the same
  // for every row, so it is measured once.
  codecs::DecodeBudget budget(text.size());
  std::size_t fixed_per_row = sizeof(json::Value);
  for (const json::Str& key : members) fixed_per_row += codecs::DecodeBudget::text_footprint(key.size());
  for (const DecodedCodec& codec : codecs)
    if (const auto* k = std::get_if<DecodedCodec::Const>(&codec.form))
      fixed_per_row += codecs::DecodeBudget::footprint(k->value);

  if (!start(nrows)) return false;
  for (std::size_t i = 0; i < nrows; ++i) {
    const std::string_view line = *lines.next();
    if (!budget.take(fixed_per_row)) return false;
    if (with_cells != 0 && wire::count_pieces(line, '\t') != with_cells) return false;
    wire::Splitter cells(line, '\t');
    json::MemberList members_of_row(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) members_of_row[k].key = members[k];
    for (std::size_t j = 0; j < ncols; ++j) {
      const DecodedCodec& codec = codecs[j];
      const bool is_const = std::holds_alternative<DecodedCodec::Const>(codec.form);
      std::optional<json::Value> v =
          column::decode_cell(codec, is_const ? std::nullopt : cells.next());
      if (!v) return false;
      if (std::holds_alternative<DecodedCodec::Json>(codec.form) && !wire::nests_within(*v, kCellLevels))
        return false;
      if (!is_const && !budget.take(*v)) return false;
      members_of_row[slot[j]].value = std::move(*v);
    }
    if (!row(json::Value(json::Object(std::move(members_of_row))))) return false;
  }
  return true;
}

}  // namespace

std::optional<json::Value> decode(std::string_view text) {
  json::Array rows;
  const auto start = [&rows](std::size_t n) {
    rows.reserve(n);
    return true;
  };
  const auto row = [&rows](json::Value record) {
    rows.push_back(std::move(record));
    return true;
  };
  if (!read_rows(text, start, row)) return std::nullopt;
  return json::Value(std::move(rows));
}

bool for_each_record(std::string_view text, void (*row)(void* context, const json::Value& record), void* context) {
  const auto start = [](std::size_t) { return true; };
  const auto each = [row, context](const json::Value& record) {
    row(context, record);
    return true;
  };
  return read_rows(text, start, each);
}

bool decodes_to(std::string_view text, const json::Value& v) {
  if (!v.is_array()) return false;
  const json::Array& expected = v.array_items();
  std::size_t next = 0;
  const auto start = [&expected](std::size_t n) { return n == expected.size(); };
  const auto row = [&expected, &next](const json::Value& record) { return record == expected[next++]; };
  return read_rows(text, start, row);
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
