#include "codecs/wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "codecs/budget.h"
#include "json/reader.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::wire {

std::optional<std::uint64_t> parse_unsigned(std::string_view field) noexcept {
  std::size_t i = 0;
  if (i < field.size() && field[i] == '+') ++i;
  if (i == field.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < field.size(); ++i) {
    const unsigned d = static_cast<unsigned char>(field[i]) - unsigned{'0'};
    if (d > 9) return std::nullopt;
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

void append_decimal(std::uint64_t n, std::string& out) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::size_t count_pieces(std::string_view text, char sep) noexcept {
  // Every line of every table is counted before it is read: sixteen bytes
  // at a time, the matches summed per byte lane and added up before a lane
  // could pass 255.
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t n = 1;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(sep);
  const __m128i zero = _mm_setzero_si128();
  const auto flush = [&n, zero](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  };
  while (end - p >= 16) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));
    }
    flush(lanes);
  }
#endif
  for (; p < end; ++p) n += *p == sep ? 1 : 0;
  return n;
}

std::optional<SimpleCell> read_simple_cell(std::string_view cell) noexcept {
  if (cell.empty()) return std::nullopt;
  const char c = cell.front();
  if (c == '"') {
    if (cell.size() < 2 || cell.back() != '"') return std::nullopt;
    const std::string_view inner = cell.substr(1, cell.size() - 2);
    for (const char b : inner)
      if (b == '"' || b == '\\' || static_cast<unsigned char>(b) < 0x20) return std::nullopt;
    if (!unicode::is_valid_utf8(inner)) return std::nullopt;
    return SimpleCell{json::Kind::string, inner};
  }
  if (cell == "true" || cell == "false") return SimpleCell{json::Kind::boolean, cell};
  if (cell == "null") return SimpleCell{json::Kind::null, cell};
  // A number token of the JSON grammar, kept as written: the reader changes
  // only the integer -0, which reads as 0.
  const std::size_t n = cell.size();
  const auto digit = [&cell, n](std::size_t i) { return i < n && cell[i] >= '0' && cell[i] <= '9'; };
  std::size_t i = c == '-' ? 1 : 0;
  if (!digit(i)) return std::nullopt;
  if (cell[i++] != '0')
    while (digit(i)) ++i;
  bool integer = true;
  if (i < n && cell[i] == '.') {
    if (!digit(++i)) return std::nullopt;
    while (digit(i)) ++i;
    integer = false;
  }
  if (i < n && (cell[i] == 'e' || cell[i] == 'E')) {
    ++i;
    if (i < n && (cell[i] == '+' || cell[i] == '-')) ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) ++i;
    integer = false;
  }
  if (i != n) return std::nullopt;
  if (integer && cell == "-0") return SimpleCell{json::Kind::number, "0"};
  return SimpleCell{json::Kind::number, cell};
}

bool SimpleCell::equals(const json::Value& v) const noexcept {
  if (v.kind() != kind) return false;
  switch (kind) {
    case json::Kind::null:
      return true;
    case json::Kind::boolean:
      return v.as_bool() == (text == "true");
    default:
      return v.text() == text;
  }
}

std::size_t SimpleCell::footprint() const noexcept {
  return kind == json::Kind::number || kind == json::Kind::string ? codecs::DecodeBudget::text_footprint(text.size())
                                                                   : sizeof(json::Value);
}

json::Value SimpleCell::value() const {
  switch (kind) {
    case json::Kind::null:
      return json::Value::null();
    case json::Kind::boolean:
      return json::Value::boolean(text == "true");
    case json::Kind::number:
      return json::Value::number(text);
    default:
      return json::Value::string(text);
  }
}

std::optional<json::Value> read_json_cell(std::string_view cell) {
  if (const std::optional<SimpleCell> simple = read_simple_cell(cell)) return simple->value();
  return json::parse(cell);
}

namespace {

// The walk of match_json_cell: the text must spell the expected value in
// compact JSON, members in the expected order. Equal member counts with the
// expected keys in order mean the text repeats no key, so the value read
// equals the expected one exactly when the walk reaches the end.
class CellWalk {
 public:
  explicit CellWalk(std::string_view cell) noexcept : p_(cell.data()), end_(cell.data() + cell.size()) {}

  bool value(const json::Value& v, int depth) noexcept {
    if (p_ == end_) return false;
    switch (v.kind()) {
      case json::Kind::null:
        footprint_ += sizeof(json::Value);
        return literal("null");
      case json::Kind::boolean:
        footprint_ += sizeof(json::Value);
        return literal(v.as_bool() ? std::string_view("true") : std::string_view("false"));
      case json::Kind::string:
        footprint_ += codecs::DecodeBudget::text_footprint(v.text().size());
        return plain_string(v.text());
      case json::Kind::number:
        footprint_ += codecs::DecodeBudget::text_footprint(v.text().size());
        return number(v.text());
      case json::Kind::array: {
        if (*p_ != '[' || !open(depth)) return false;
        const json::Array& items = v.array_items();
        for (std::size_t i = 0; i < items.size(); ++i)
          if ((i > 0 && !eat(',')) || !value(items[i], depth + 1)) return false;
        return eat(']');
      }
      case json::Kind::object: {
        if (*p_ != '{' || !open(depth)) return false;
        const json::Object& members = v.members();
        for (std::size_t i = 0; i < members.size(); ++i) {
          const std::string_view key = members[i].key.view();
          footprint_ += codecs::DecodeBudget::text_footprint(key.size());
          if ((i > 0 && !eat(',')) || !plain_string(key) || !eat(':') || !value(members[i].value, depth + 1))
            return false;
        }
        return eat('}');
      }
    }
    return false;
  }

  bool at_end() const noexcept { return p_ == end_; }
  CellMatch result() const noexcept { return CellMatch{footprint_, deepest_}; }

 private:
  // Enters an array or object opened `depth` levels down.
  bool open(int depth) noexcept {
    if (depth >= json::max_depth) return false;
    ++p_;
    deepest_ = std::max(deepest_, depth + 1);
    footprint_ += sizeof(json::Value);
    return true;
  }
  bool eat(char c) noexcept {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) noexcept {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }
  // A literal whose bytes are the text itself: nothing in it to unescape.
  // Keys and short strings are compared byte by byte in the same loop that
  // looks for what a literal must escape; only a text with bytes above
  // ASCII is then checked as UTF-8.
  bool plain_string(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || p_[0] != '"' || p_[n + 1] != '"') return false;
    const char* const at = p_ + 1;
    unsigned char high = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (at[i] != text[i] || b == '"' || b == '\\' || b < 0x20) return false;
      high |= b;
    }
    if (high >= 0x80 && !unicode::is_valid_utf8(text)) return false;
    p_ += n + 2;
    return true;
  }
  // A number token of the JSON grammar (as read_simple_cell reads one) that
  // the reader keeps as `text`.
  bool number(std::string_view text) noexcept {
    const char* const start = p_;
    const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (*p_ == '-') ++p_;
    if (!digit()) return false;
    if (*p_++ != '0')
      while (digit()) ++p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
      integer = false;
    }
    std::string_view token(start, static_cast<std::size_t>(p_ - start));
    if (integer && token == "-0") token = "0";
    return token == text;
  }

  const char* p_;
  const char* const end_;
  std::size_t footprint_ = 0;
  int deepest_ = 0;
};

}  // namespace

std::optional<CellMatch> match_json_cell(std::string_view cell, const json::Value& expected) noexcept {
  CellWalk walk(cell);
  if (!walk.value(expected, 0) || !walk.at_end()) return std::nullopt;
  return walk.result();
}

std::optional<std::string> read_string_literal(std::string_view field) {
  std::optional<json::Value> v = json::parse(field);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->text());
}

std::size_t white_space_fields(std::string_view text, std::string_view* out, std::size_t max) noexcept {
  std::size_t found = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (unicode::is_white_space(unicode::next(text, j))) {
      i = j;
      continue;
    }
    const std::size_t start = i;
    i = j;
    while (i < text.size()) {
      j = i;
      if (unicode::is_white_space(unicode::next(text, j))) break;
      i = j;
    }
    if (found == max) return max + 1;
    out[found++] = text.substr(start, i - start);
  }
  return found;
}

std::optional<std::string_view> read_string_literal_view(std::string_view field, std::deque<std::string>& spill) {
  // A plain run: quotes at both ends, nothing inside that a literal must
  // escape or that ends it, and well-formed UTF-8. Anything else goes
  // through the reader, which also allows whitespace around the literal.
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    const std::string_view inner = field.substr(1, field.size() - 2);
    bool plain = true;
    for (const char c : inner) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
        plain = false;
        break;
      }
    }
    if (plain && unicode::is_valid_utf8(inner)) return inner;
  }
  std::optional<std::string> content = read_string_literal(field);
  if (!content) return std::nullopt;
  return spill.emplace_back(std::move(*content));
}

json::Object fold_members(json::MemberList members) {
  const std::size_t n = members.size();
  if (n <= 16) {
    json::Object out;
    out.reserve(n);
    for (json::Member& m : members) out.insert(m.key.view(), std::move(m.value));
    return out;
  }
  // Sorting the places by key (ties by place) lines up each key's
  // occurrences: the first keeps its place, the last gives the value.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&members](std::uint32_t a, std::uint32_t b) {
    const int c = members[a].key.view().compare(members[b].key.view());
    return c < 0 || (c == 0 && a < b);
  });
  // keep[i]: the place whose value the member at place i takes, or n when
  // place i repeats an earlier key.
  std::vector<std::uint32_t> keep(n, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && members[order[j]].key == members[order[i]].key) ++j;
    keep[order[i]] = order[j - 1];
    i = j;
  }
  // Compacted in place: the member written at w comes from a place i >= w
  // and takes its value from keep[i] >= i, which is never read again.
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] == n) continue;
    json::Value value = std::move(members[keep[i]].value);
    json::Key key = std::move(members[i].key);
    members[w].key = std::move(key);
    members[w].value = std::move(value);
    ++w;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(w), members.end());
  return json::Object(std::move(members));
}

bool nests_within(const json::Value& v, int levels) noexcept {
  switch (v.kind()) {
    case json::Kind::array:
      if (levels <= 0) return false;
      for (const json::Value& e : v.array_items())
        if (!nests_within(e, levels - 1)) return false;
      return true;
    case json::Kind::object:
      if (levels <= 0) return false;
      for (const json::Member& m : v.members())
        if (!nests_within(m.value, levels - 1)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace hv::wire
