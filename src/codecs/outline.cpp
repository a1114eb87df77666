#include "codecs/outline.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "unicode/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::outline {
namespace {

// Tried in this order, restarting from the top after each removal; each
// ends in exactly one blank, so a double blank ends the removal.
constexpr std::array<std::string_view, 18> modifiers = {
    "pub ",    "pub(crate) ", "pub(super) ", "public ", "private ", "protected ",
    "internal ", "export ",   "default ",    "async ",  "static ",  "final ",
    "abstract ", "sealed ",   "open ",       "override ", "unsafe ", "const ",
};

// No entry is a prefix of another, so the order does not matter.
constexpr std::array<std::string_view, 27> keywords = {
    "fn ",     "def ",    "func ",    "function ", "class ",     "struct ",     "enum ",
    "trait ",  "impl ",   "interface ", "protocol ", "extension ", "type ",      "module ",
    "mod ",    "namespace ", "package ", "object ",  "record ",    "macro_rules!", "import ",
    "from ",   "use ",    "#include", "let ",      "var ",       "val ",
};

constexpr std::size_t max_text_chars = 90;
constexpr std::size_t max_indent_steps = 6;

// A declaration found by scan(): its line without leading white space; the
// displayed text is derived only when needed.
struct DeclView {
  std::string_view rest;
  std::size_t line;
  std::size_t depth;
};

// Byte-wise prefix test, inline: entries are short, and most differ from
// a line within their first bytes.
bool begins(std::string_view s, std::string_view prefix) noexcept {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (s[i] != prefix[i]) return false;
  return true;
}

// By first byte, the entries of a list that begin with it, one bit each
// in list order: a line is compared only with the entries it can begin
// with, and one that begins with no entry's byte, as most lines of prose,
// data and white space do, is settled by one lookup.
template <std::size_t N>
constexpr std::array<std::uint32_t, 256> by_first_byte(const std::array<std::string_view, N>& list) {
  static_assert(N <= 32);
  std::array<std::uint32_t, 256> t{};
  for (std::size_t i = 0; i < N; ++i) t[static_cast<unsigned char>(list[i][0])] |= std::uint32_t{1} << i;
  return t;
}
constexpr std::array<std::uint32_t, 256> modifiers_by_byte = by_first_byte(modifiers);
constexpr std::array<std::uint32_t, 256> keywords_by_byte = by_first_byte(keywords);

// The first entry of the list, among those the bits name, that s begins with,
// or N.
template <std::size_t N>
std::size_t first_begun(std::string_view s, const std::array<std::string_view, N>& list, std::uint32_t bits) noexcept {
  for (; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctz(bits));
    if (begins(s, list[i])) return i;
  }
  return N;
}

bool is_declaration(std::string_view rest) noexcept {
  if (rest.empty()) return false;
  const auto first = static_cast<unsigned char>(rest[0]);
  if ((modifiers_by_byte[first] | keywords_by_byte[first]) == 0) return false;
  // Modifiers are tried in list order from the top after each removal: of
  // those that can match, the first that does.
  while (!rest.empty()) {
    const std::size_t m =
        first_begun(rest, modifiers, modifiers_by_byte[static_cast<unsigned char>(rest[0])]);
    if (m == modifiers.size()) break;
    rest.remove_prefix(modifiers[m].size());
  }
  return !rest.empty() &&
         first_begun(rest, keywords, keywords_by_byte[static_cast<unsigned char>(rest[0])]) != keywords.size();
}

// How many bytes of text[from, to) are `a`, and how many are `b`.
struct TwoCounts {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
TwoCounts count_two(std::string_view text, std::size_t from, std::size_t to, char a, char b) noexcept {
  const char* p = text.data() + from;
  const char* const end = text.data() + to;
  TwoCounts n;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each lane counts at most 255 steps before the
  // lanes are summed, so no lane wraps.
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const std::size_t steps = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
    __m128i as = _mm_setzero_si128();
    __m128i bs = _mm_setzero_si128();
    for (std::size_t k = 0; k < steps; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      as = _mm_sub_epi8(as, _mm_cmpeq_epi8(v, va));
      bs = _mm_sub_epi8(bs, _mm_cmpeq_epi8(v, vb));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i sa = _mm_sad_epu8(as, zero);
    const __m128i sb = _mm_sad_epu8(bs, zero);
    n.a += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sa) + _mm_extract_epi16(sa, 4));
    n.b += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sb) + _mm_extract_epi16(sb, 4));
  }
#endif
  for (; p < end; ++p) {
    n.a += *p == a;
    n.b += *p == b;
  }
  return n;
}

// '{' less '}' in text[from, to), as the outline's depth counts them.
std::int64_t brace_delta(std::string_view text, std::size_t from, std::size_t to) noexcept {
  const TwoCounts n = count_two(text, from, to, '{', '}');
  return static_cast<std::int64_t>(n.a) - static_cast<std::int64_t>(n.b);
}

// The displayed text of a declaration whose line, without leading white
// space, is `rest`.
std::string_view decl_text(std::string_view rest) noexcept {
  std::string_view t = unicode::trim_end(rest);
  while (!t.empty() && (t.back() == '(' || t.back() == '{' || t.back() == ':')) t.remove_suffix(1);
  return unicode::prefix_chars(unicode::trim_end(t), max_text_chars);
}

std::size_t indent_steps(std::string_view line) noexcept {
  std::size_t tabs = 0;
  std::size_t spaces = 0;
  for (const char c : line) {
    if (c == '\t') {
      ++tabs;
    } else if (c == ' ') {
      ++spaces;
    } else {
      break;
    }
  }
  return tabs + spaces / 4;
}


// ASCII white space: tab, line feed, vertical tab, form feed, carriage
// return and space. A line of these alone declares nothing.
inline bool is_blank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Passes the ASCII white space from q on, sixteen bytes at a time, adding
// the line feeds to `lines`; returns where the line that q then lies in
// begins.
std::size_t pass_blank_lines(std::string_view text, std::size_t& q, std::size_t& lines) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t line_start = q;
  if (q < n && !is_blank(p[q])) return line_start;  // most lines of code and prose
#if defined(__SSE2__)
  while (n - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i controls = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // tab to carriage return: 0 to 4
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(controls, _mm_set1_epi8(4)), controls),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(blank));
    const unsigned len = blanks == 0xFFFF ? 16 : static_cast<unsigned>(__builtin_ctz(~blanks));
    const unsigned feeds =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & ((1u << len) - 1);
    if (feeds != 0) {
      lines += static_cast<std::size_t>(__builtin_popcount(feeds));
      line_start = q + static_cast<std::size_t>(32 - __builtin_clz(feeds));
    }
    q += len;
    if (len < 16) return line_start;
  }
#endif
  for (; q < n && is_blank(p[q]); ++q) {
    if (p[q] == '\n') {
      ++lines;
      line_start = q + 1;
    }
  }
  return line_start;
}

// Calls f(DeclView) for every declaration; returns the number of lines.
template <class F>
std::size_t scan(std::string_view text, F&& f) {
  const TwoCounts feeds_and_opens = count_two(text, 0, text.size(), '\n', '{');
  const std::size_t lines = feeds_and_opens.a + (!text.empty() && text.back() != '\n' ? 1 : 0);
  const std::uint64_t opens = feeds_and_opens.b;
  const bool brace_mode = std::uint64_t{lines} < 8 * opens;
  // A signed 32-bit count that wraps rather than overflows; only a text of
  // gigabytes of braces could reach the wrap.
  // The depth at a line is the braces of every line before it, summed only
  // where a declaration asks for it (and only in brace mode): `counted`
  // is where the sum has reached.
  std::int32_t depth = 0;
  std::size_t counted = 0;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Most lines are settled by their first byte past the ASCII white space
    // that indents them: a line feed ends a blank line, and an ASCII byte
    // that begins no modifier or keyword starts a line that declares
    // nothing. Those lines are only numbered.
    std::size_t q = pos;
    pos = pass_blank_lines(text, q, number);
    if (q == text.size()) {
      if (pos < text.size()) ++number;  // a last line of white space alone
      break;
    }
    const std::size_t start = pos;
    const auto b = static_cast<unsigned char>(text[q]);
    if (b < 0x80 && (modifiers_by_byte[b] | keywords_by_byte[b]) == 0) {
      const std::size_t end = text.find('\n', q);
      ++number;
      pos = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;

    // Past ASCII white space alone, the line's rest starts at q.
    const std::string_view rest = b < 0x80 ? line.substr(q - start) : unicode::trim_start(line);
    if (is_declaration(rest)) {
      std::size_t d;
      if (brace_mode) {
        const std::int64_t delta = brace_delta(text, counted, start);
        counted = start;
        depth = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth) + static_cast<std::uint32_t>(delta));
        d = static_cast<std::size_t>(std::max<std::int32_t>(depth, 0));
      } else {
        d = indent_steps(line);
      }
      f(DeclView{rest, number, d});
    }
  }
  return lines;
}

void append_line(std::string& out, const DeclView& d) {
  out += '\n';
  out.append(2 * std::min(d.depth, max_indent_steps), ' ');
  out += 'L';
  out += std::to_string(d.line);
  out += ' ';
  out += decl_text(d.rest);
}

}  // namespace

std::vector<Decl> declarations(std::string_view text) {
  std::vector<Decl> out;
  scan(text, [&](const DeclView& d) { out.push_back(Decl{std::string(decl_text(d.rest)), d.line, d.depth}); });
  return out;
}

std::optional<std::string> outline(std::string_view text, std::size_t budget) {
  std::vector<DeclView> decls;
  const std::size_t lines = scan(text, [&](const DeclView& d) { decls.push_back(d); });
  if (decls.size() <= 2) return std::nullopt;
  std::string out = std::to_string(lines) + " lines";
  append_line(out, decls.front());
  std::string next;
  for (std::size_t k = 1; k < decls.size(); ++k) {
    next.clear();
    append_line(next, decls[k]);
    if (out.size() + next.size() > budget) {
      out += "\n+" + std::to_string(decls.size() - k) + " more declarations";
      break;
    }
    out += next;
  }
  return out;
}

}  // namespace hv::outline
