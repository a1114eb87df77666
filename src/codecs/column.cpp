/*
 * Chooses, writes and reads back the column codecs of the tabular formats. choose_codec prices
 * each candidate with column_cost, which renders the header through codec_header and every cell
 * through append_cell, and keeps the cheapest. The Dict indexes built during the choice are what
 * append_cell later writes, so a Dict codec fits only the column it was built from. On the reading
 * side, parse_codec turns a header line into a DecodedCodec holding parsed JSON values, and
 * decode_cell turns each cell back into a value under that codec.
 */
#include "codecs/column.h"

#include <algorithm>
#include <unordered_map>

#include "codecs/wire.h"
#include "unicode/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/check.h"
#include "platform/seeded_hash.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::column {
namespace {

// Every string of every table the engine tries is scanned here, so sixteen
// bytes at a time (find_first_of would search its set once per byte).
bool has_tab_or_line_feed(std::string_view s) noexcept {
  const char* p = s.data();
  const char* const end = p + s.size();
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  // Each step compares sixteen bytes against both characters at once and tests the combined mask.
  // The scalar loop below handles the tail of fewer than sixteen bytes, or every byte when SSE2 is
  // absent.
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, line_feed))) != 0) return true;
  }
#endif
  for (; p < end; ++p)
    if (*p == '\t' || *p == '\n') return true;
  return false;
}

bool is_boundary(std::string_view s, std::size_t at) noexcept {
  // A position is a boundary at either end of the text or where its byte is not a UTF-8
  // continuation byte (10xxxxxx), so cutting there never splits a character.
  return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// Prefix and suffix shared by every content; the suffix never overlaps the
// prefix in the shortest content, and both end on character boundaries of
// the first content.
ColumnCodec::Affix affix_of(ColumnValues column) {
  // front() needs a non-empty column; choose_codec reaches this only after its empty check and
  // only when every value is a string.
  const std::string_view first = column.front()->text();
  std::size_t p = first.size();
  for (const json::Value* v : column) {
    const std::string_view c = v->text();
    const std::size_t limit = std::min(p, c.size());
    std::size_t k = 0;
    while (k < limit && c[k] == first[k]) ++k;
    p = k;
  }
  while (p > 0 && !is_boundary(first, p)) --p;

  // Example: "ab-1-z" and "ab-22-z" share prefix "ab-" (p = 3). The suffix scan then stops at '1'
  // against '2', giving suffix "-z".
  std::size_t s = first.size() - p;
  for (const json::Value* v : column) {
    const std::string_view c = v->text();
    // Each content's length minus the prefix caps the suffix, so the prefix and suffix never claim
    // the same bytes. Example: content "ab" with p = 2 allows no suffix at all.
    const std::size_t limit = std::min(s, c.size() - std::min(p, c.size()));
    std::size_t k = 0;
    while (k < limit && c[c.size() - 1 - k] == first[first.size() - 1 - k]) ++k;
    s = k;
  }
  while (s > 0 && !is_boundary(first, first.size() - s)) --s;
  return {std::string(first.substr(0, p)), std::string(first.substr(first.size() - s))};
}

bool all_raw_strings(ColumnValues column) noexcept {
  return std::all_of(column.begin(), column.end(), [](const json::Value* v) { return is_raw_string(*v); });
}

}  // namespace

std::string scalar_token(const json::Value& v) { return json::to_string(v); }

std::string string_token(std::string_view text) { return json::quote(text); }

std::string unquote(std::string_view text) {
  if (auto content = wire::read_string_literal(text)) return std::move(*content);
  return std::string(text);
}

bool is_raw_string(const json::Value& v) noexcept { return v.is_string() && !has_tab_or_line_feed(v.text()); }

ColumnCodec quick_codec(ColumnValues column) {
  QuickChoice choice;
  for (const json::Value* v : column) choice.add(*v);
  return choice.codec();
}

ColumnCodec choose_codec(ColumnValues column, const TokenCounter& counter, bool quick) {
  // No caller scores an empty column; Str matches what quick mode says.
  if (quick || column.empty()) return quick_codec(column);

  std::vector<std::string> tokens;
  tokens.reserve(column.size());
  for (const json::Value* v : column) tokens.push_back(scalar_token(*v));
  const std::string& first = tokens.front();
  // A column of one repeated token is returned as Const without counting: it has no cells, and its
  // header holds that token once.
  if (std::all_of(tokens.begin(), tokens.end(), [&first](const std::string& t) { return t == first; }))
    return {ColumnCodec::Const{first}};

  ColumnCodec::Dict dict;
  {
    // The keys are views into tokens, which is neither resized nor outlived by the map inside this
    // block.
    std::unordered_map<std::string_view, std::size_t, seeded_hash::Hash, std::equal_to<>> seen;
    dict.indexes.reserve(tokens.size());
    for (const std::string& t : tokens) {
      // Example: tokens "a", "b", "a" give values ["a", "b"] and indexes [0, 1, 0].
      auto [it, fresh] = seen.try_emplace(t, dict.values.size());
      if (fresh) dict.values.push_back(t);
      dict.indexes.push_back(it->second);
    }
  }

  ColumnCodec best{std::move(dict)};
  std::size_t best_cost = column_cost(best, column, counter);
  // Only a strictly lower cost replaces the best, so on a tie the earlier candidate stays: Dict
  // first, then Json, Str and Affix.
  auto offer = [&](ColumnCodec candidate) {
    const std::size_t cost = column_cost(candidate, column, counter);
    if (cost < best_cost) {
      best = std::move(candidate);
      best_cost = cost;
    }
  };
  offer({ColumnCodec::Json{}});
  // Str and Affix write raw text into cells, so they are offered only when no value needs quoting
  // or holds a tab or line feed.
  if (all_raw_strings(column)) {
    offer({ColumnCodec::Str{}});
    ColumnCodec::Affix affix = affix_of(column);
    // An Affix with both parts empty would give the same cells as Str under a longer header, so it
    // is not offered.
    if (!affix.prefix.empty() || !affix.suffix.empty()) offer({std::move(affix)});
  }
  return best;
}

std::size_t column_cost(const ColumnCodec& codec, ColumnValues column, const TokenCounter& counter) {
  std::size_t cost = counter.count(codec_header(codec));
  if (std::holds_alternative<ColumnCodec::Const>(codec.form)) return cost;
  // Cleared for each row, so one buffer serves every cell of the column.
  std::string cell;
  for (std::size_t i = 0; i < column.size(); ++i) {
    cell.clear();
    append_cell(codec, i, *column[i], cell);
    cost += counter.count(cell);
  }
  return cost;
}

std::string codec_header(const ColumnCodec& codec) {
  std::string out;
  if (const auto* c = std::get_if<ColumnCodec::Const>(&codec.form)) {
    out = "const\t";
    out += c->token;
  } else if (const auto* d = std::get_if<ColumnCodec::Dict>(&codec.form)) {
    out = "dict\t";
    // The count goes before the tokens so parse_codec can check it against the fields. Example:
    // tokens "x" and 7 give dict, 2, "x" and 7, separated by tabs.
    wire::append_decimal(d->values.size(), out);
    for (const std::string& v : d->values) {
      out += '\t';
      out += v;
    }
  } else if (std::holds_alternative<ColumnCodec::Str>(codec.form)) {
    out = "str";
  } else if (const auto* a = std::get_if<ColumnCodec::Affix>(&codec.form)) {
    out = "affix\t";
    // Written as JSON string literals, so a tab or line feed inside them is escaped and the header
    // keeps its fields apart.
    json::write_string(a->prefix, out);
    out += '\t';
    json::write_string(a->suffix, out);
  } else {
    out = "json";
  }
  return out;
}

void append_cell(const ColumnCodec& codec, std::size_t row, const json::Value& value, std::string& out) {
  // The codecs the quick mode picks come first: this runs once per cell.
  if (std::holds_alternative<ColumnCodec::Str>(codec.form)) {
    // Written unescaped; is_raw_string has already kept tabs and line feeds out of every value
    // under Str.
    out += value.text();
  } else if (std::holds_alternative<ColumnCodec::Json>(codec.form)) {
    switch (value.kind()) {
      case json::Kind::null:
        out += "null";
        break;
      case json::Kind::boolean:
        out += value.as_bool() ? "true" : "false";
        break;
      case json::Kind::number:
        out += value.text();
        break;
      case json::Kind::string:
        json::write_string(value.text(), out);
        break;
      default:
        json::write(value, out);
        break;
    }
  } else if (const auto* d = std::get_if<ColumnCodec::Dict>(&codec.form)) {
    // row indexes the Dict's per-row list, so the codec must come from this same column.
    HV_CHECK(row < d->indexes.size());
    wire::append_decimal(d->indexes[row], out);
  } else if (const auto* a = std::get_if<ColumnCodec::Affix>(&codec.form)) {
    const std::string_view content = value.text();
    HV_CHECK(content.size() >= a->prefix.size() + a->suffix.size() && content.starts_with(a->prefix) &&
             content.ends_with(a->suffix));
    // Example: prefix "ab-", suffix "-z" and content "ab-22-z" give the cell "22".
    out += content.substr(a->prefix.size(), content.size() - a->prefix.size() - a->suffix.size());
  }
}

std::optional<std::vector<std::string>> render_cells(const ColumnCodec& codec, ColumnValues column) {
  if (std::holds_alternative<ColumnCodec::Const>(codec.form)) return std::nullopt;
  std::vector<std::string> cells(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) append_cell(codec, i, *column[i], cells[i]);
  return cells;
}

std::optional<DecodedCodec> parse_codec(std::string_view line) {
  wire::Splitter fields(line, '\t');
  const std::string_view name = *fields.next();
  if (name == "str") return DecodedCodec{DecodedCodec::Str{}};
  if (name == "json") return DecodedCodec{DecodedCodec::Json{}};
  if (name == "const") {
    const auto field = fields.next();
    if (!field) return std::nullopt;
    std::optional<json::Value> v = json::parse(*field);
    if (!v) return std::nullopt;
    return DecodedCodec{DecodedCodec::Const{std::move(*v)}};
  }
  if (name == "dict") {
    const auto field = fields.next();
    if (!field) return std::nullopt;
    const std::optional<std::uint64_t> n = wire::parse_unsigned(*field);
    // The count is believed only once the fields it announces are there.
    if (!n || wire::count_pieces(line, '\t') - 2 != *n) return std::nullopt;
    // Example: dict, 2 and two value fields make four pieces, and 4 - 2 matches the count. The
    // reserve below is therefore bounded by what the line holds.
    DecodedCodec::Dict dict;
    dict.values.reserve(static_cast<std::size_t>(*n));
    while (const auto value_field = fields.next()) {
      std::optional<json::Value> v = json::parse(*value_field);
      if (!v) return std::nullopt;
      dict.values.push_back(std::move(*v));
    }
    return DecodedCodec{std::move(dict)};
  }
  if (name == "affix") {
    // Exactly name, prefix and suffix, so both dereferences below have a field to read.
    if (wire::count_pieces(line, '\t') != 3) return std::nullopt;
    std::optional<std::string> prefix = wire::read_string_literal(*fields.next());
    if (!prefix) return std::nullopt;
    std::optional<std::string> suffix = wire::read_string_literal(*fields.next());
    if (!suffix) return std::nullopt;
    return DecodedCodec{DecodedCodec::Affix{std::move(*prefix), std::move(*suffix)}};
  }
  return std::nullopt;
}

std::optional<json::Value> decode_cell(const DecodedCodec& codec, std::optional<std::string_view> cell) {
  // Const gives its value whether or not a cell was passed; every other codec needs one.
  if (const auto* c = std::get_if<DecodedCodec::Const>(&codec.form)) return c->value;
  if (!cell) return std::nullopt;
  // Raw cells become JSON strings, so they must be text the reader would
  // accept inside a string literal.
  if (std::holds_alternative<DecodedCodec::Str>(codec.form))
    return unicode::is_valid_utf8(*cell) ? std::optional<json::Value>(json::Value::string(*cell)) : std::nullopt;
  if (const auto* d = std::get_if<DecodedCodec::Dict>(&codec.form)) {
    const std::optional<std::uint64_t> i = wire::parse_unsigned(*cell);
    // A cell that is not a decimal, or an index at or past the value count, is refused.
    if (!i || *i >= d->values.size()) return std::nullopt;
    return d->values[static_cast<std::size_t>(*i)];
  }
  if (const auto* a = std::get_if<DecodedCodec::Affix>(&codec.form)) {
    // Only the cell needs this check; the prefix and suffix were already read as string literals.
    if (!unicode::is_valid_utf8(*cell)) return std::nullopt;
    std::string s;
    s.reserve(a->prefix.size() + cell->size() + a->suffix.size());
    s += a->prefix;
    s += *cell;
    s += a->suffix;
    return json::Value::string(s);
  }
  // Json is the only form left here, so the cell is parsed as a JSON token.
  return wire::read_json_cell(*cell);
}

}  // namespace hv::column
