#include "tokenizer/cl100k.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/check.h"
#include "tokenizer/count_cache.h"
#include "unicode/unicode.h"

// data/cl100k_base.bin, embedded by cl100k_data.S.
extern "C" const unsigned char hv_cl100k_ranks[];
extern "C" const unsigned char hv_cl100k_ranks_end[];

namespace hv::cl100k {
namespace {

// The classes the pattern tells apart. `space` is White_Space other than CR
// and LF, which the pattern names on their own.
enum class Kind : std::uint8_t { other, letter, number, space, newline };

struct Char {
  Kind kind;
  std::uint8_t size;  // bytes
};

constexpr std::array<Kind, 128> ascii_kinds = [] {
  std::array<Kind, 128> k{};
  for (auto& x : k) x = Kind::other;
  for (int c = 'a'; c <= 'z'; ++c) k[c] = Kind::letter;
  for (int c = 'A'; c <= 'Z'; ++c) k[c] = Kind::letter;
  for (int c = '0'; c <= '9'; ++c) k[c] = Kind::number;
  for (int c : {'\t', '\v', '\f', ' '}) k[c] = Kind::space;
  k['\n'] = k['\r'] = Kind::newline;
  return k;
}();

[[gnu::always_inline]] inline Char wide_char(const unsigned char* p, const unsigned char* end) noexcept {
  std::size_t i = 0;
  const char32_t c = unicode::next(std::string_view(reinterpret_cast<const char*>(p), end - p), i);
  const std::uint8_t props = unicode::properties(c);
  const auto size = static_cast<std::uint8_t>(i);
  if (props & unicode::letter_bit) return {Kind::letter, size};
  if (props & unicode::numeric_bit) return {Kind::number, size};
  if (props & unicode::white_space_bit) return {Kind::space, size};  // never CR or LF here
  return {Kind::other, size};
}

[[gnu::always_inline]] inline Char char_at(const unsigned char* p, const unsigned char* end) noexcept {
  if (*p < 0x80) return {ascii_kinds[*p], 1};
  return wide_char(p, end);
}

// The eight bytes at p as a little-endian number.
inline std::uint64_t load_le(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The four bytes at p as a little-endian number.
inline std::uint32_t load_le32(const unsigned char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// One bit for each code point up to U+FFFF, set for the letters: those that
// UTF-8 writes in three bytes (from U+0800; a shorter code point in three
// bytes is not UTF-8) in one table of 8 KiB, those of two bytes (U+0080 to
// U+07FF) in another of 256 bytes. CJK, kana, Hangul, Cyrillic, Greek and
// Arabic take one load each.
struct Letters {
  std::array<std::uint64_t, 1024> three;
  std::array<std::uint64_t, 32> two;
};

Letters make_letters() {
  Letters b{};
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (!(unicode::properties(c) & unicode::letter_bit)) continue;
    std::uint64_t* words = c < 0x800 ? b.two.data() : b.three.data();
    words[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return b;
}

// The same for the characters that are no letter, number or white space
// (punctuation, symbols, emoji): of two and three bytes, and of four from
// U+1F000 to U+1FFFF (emoji, F0 9F), the last set of 512 bytes.
struct Others {
  std::array<std::uint64_t, 32> two;
  std::array<std::uint64_t, 1024> three;
  std::array<std::uint64_t, 64> emoji;
};

Others make_others() {
  constexpr std::uint8_t not_other = unicode::letter_bit | unicode::numeric_bit | unicode::white_space_bit;
  Others b{};
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (unicode::properties(c) & not_other) continue;
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // not UTF-8
    std::uint64_t* words = c < 0x800 ? b.two.data() : b.three.data();
    words[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  for (char32_t c = 0; c < 0x1000; ++c) {
    if (!(unicode::properties(0x1F000 + c) & not_other)) b.emoji[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return b;
}

// Both sets of tables, built once for the process.
struct Tables {
  Letters letters;
  Others others;
};

[[gnu::always_inline]] inline const Tables& tables() noexcept {
  static const Tables t{make_letters(), make_others()};
  return t;
}
[[gnu::always_inline]] inline const Letters& letter_bits() noexcept { return tables().letters; }
[[gnu::always_inline]] inline const Others& other_bits() noexcept { return tables().others; }

// The end of the letter of up to three bytes at p (end - p >= 2): p when
// the character there is no letter, nullptr when the tables cannot tell
// (a character of four bytes, bytes that are not UTF-8). The tables hold
// every letter of two and three bytes, and the same forms that are not
// UTF-8 have no bit.
[[gnu::always_inline]] inline const unsigned char* past_letter(const unsigned char* p, const unsigned char* end,
                                                               const Letters& letters) noexcept {
  const unsigned char c = *p;
  if (c < 0x80) return ascii_kinds[c] == Kind::letter ? p + 1 : p;
  if (c >= 0xC2 && c <= 0xDF && (p[1] & 0xC0) == 0x80) {
    const unsigned cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return letters.two[cp >> 6] >> (cp & 63) & 1 ? p + 2 : p;
  }
  if ((c & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const unsigned cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return letters.three[cp >> 6] >> (cp & 63) & 1 ? p + 3 : p;
  }
  return nullptr;
}

const unsigned char* run_end(const unsigned char* p, const unsigned char* end, Kind kind) noexcept;

// End of the run of letters that starts at p, as run_end gives it, for the
// pieces that the tables settle: four or two characters at a time while
// eight bytes hold characters of one width, then one at a time, and what
// the tables cannot tell is left to run_end.
[[gnu::always_inline]] inline const unsigned char* letters_end(const unsigned char* p, const unsigned char* end,
                                                               const Letters& letters) noexcept {
  while (end - p >= 2) {
    if (end - p >= 8) {
      // Four characters of two bytes (Cyrillic, Greek, Arabic, Hebrew) or
      // two of three (CJK, kana, Hangul, Devanagari) at once, when the
      // eight bytes have that form. A lead byte C0 or C1, a code point
      // below U+0800 in three bytes or a surrogate has no bit in the
      // tables: no letter, as no such bytes are UTF-8.
      const std::uint64_t v = load_le(p);
      if ((v & 0xC0E0C0E0C0E0C0E0u) == 0x80C080C080C080C0u) {
        const auto bit = [&](std::uint64_t w) -> unsigned { return letters.two[w & 0x1F] >> (w >> 8 & 0x3F) & 1; };
        const unsigned found = bit(v) | bit(v >> 16) << 1 | bit(v >> 32) << 2 | bit(v >> 48) << 3;
        if (found == 15) {
          p += 8;
          continue;
        }
        return p + 2 * __builtin_ctz(~found);
      }
      if ((v & 0xC0C0F0C0C0F0u) == 0x8080E08080E0u) {
        const auto bit = [&](std::uint64_t w) -> unsigned {
          const unsigned cp = (w & 0x0Fu) << 12 | (w >> 8 & 0x3Fu) << 6 | (w >> 16 & 0x3Fu);
          return letters.three[cp >> 6] >> (cp & 63) & 1;
        };
        const unsigned found = bit(v) | bit(v >> 24) << 1;
        if (found == 3) {
          p += 6;
          continue;
        }
        return p + 3 * __builtin_ctz(~found);
      }
    }
    const unsigned char* q = past_letter(p, end, letters);
    if (q == nullptr) break;
    if (q == p) return p;
    p = q;
  }
  return run_end(p, end, Kind::letter);
}

// End of the run of characters of one kind that starts at p.
const unsigned char* run_end(const unsigned char* p, const unsigned char* end, Kind kind) noexcept {
  if (kind == Kind::other) {
    // Each well-formed character of two to four bytes that the tables hold
    // takes one check; anything else goes to the loop at the end.
    const Others& others = other_bits();
    const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (end - p >= 4) {
      const unsigned char c = *p;
      if (c < 0x80) {
        if (ascii_kinds[c] != Kind::other) return p;
        ++p;
      } else if (c == 0xF0 && p[1] == 0x9F && cont(p[2]) && cont(p[3])) {
        const unsigned cp = (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (!(others.emoji[cp >> 6] >> (cp & 63) & 1)) break;
        p += 4;
      } else if ((c & 0xF0) == 0xE0 && cont(p[1]) && cont(p[2])) {
        const unsigned cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (!(others.three[cp >> 6] >> (cp & 63) & 1)) break;
        p += 3;
      } else if (c >= 0xC2 && c <= 0xDF && cont(p[1])) {
        const unsigned cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        if (!(others.two[cp >> 6] >> (cp & 63) & 1)) break;
        p += 2;
      } else {
        break;
      }
    }
  }
  if (kind == Kind::letter) {
    // Runs of letters are most of the text of every script: those of up to
    // three bytes take one check each, without the full decoder's cases.
    const Letters& letters = letter_bits();
    while (end - p >= 2) {
      const unsigned char* q = past_letter(p, end, letters);
      if (q == nullptr) break;
      if (q == p) return p;
      p = q;
    }
  }
  while (p < end) {
    if (*p < 0x80) {
      if (ascii_kinds[*p] != kind) break;
      ++p;
    } else {
      const Char c = wide_char(p, end);
      if (c.kind != kind) break;
      p += c.size;
    }
  }
  return p;
}

inline bool is_newline(unsigned char b) noexcept { return b == '\r' || b == '\n'; }

// Length of the contraction after an apostrophe at p[-1], or 0. The group
// is case-insensitive under Unicode simple case folding, which adds only
// U+017F LATIN SMALL LETTER LONG S (folds to 's') to the ASCII letters.
std::size_t contraction(const unsigned char* p, const unsigned char* end) noexcept {
  if (p >= end) return 0;
  const unsigned char c = *p | 0x20;  // ASCII lower case; no other byte below 0x80 maps onto a letter here
  const bool second = p + 1 < end;
  switch (c) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 1;
    case 'r':
    case 'v':
      return second && (p[1] | 0x20) == 'e' ? 2 : 0;
    case 'l':
      return second && (p[1] | 0x20) == 'l' ? 2 : 0;
    default:
      return p[0] == 0xC5 && second && p[1] == 0xBF ? 2 : 0;
  }
}

// Alternatives 5 to 7, for a run of white space starting at p:
// \s*[\r\n]+ ends after the run's last CR or LF; failing that, \s+(?!\S)
// gives the run's last character back to the next piece unless the run ends
// the text or is a single character, which \s+ then takes.
const unsigned char* white_space_end(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char* last_newline = nullptr;
  const unsigned char* last_start = p;
  const unsigned char* q = p;
  while (q < end) {
    const Char c = char_at(q, end);
    if (c.kind == Kind::newline) {
      last_newline = q;
    } else if (c.kind != Kind::space) {
      break;
    }
    last_start = q;
    q += c.size;
  }
  if (last_newline != nullptr) return last_newline + 1;
  if (q == end || last_start == p) return q;
  return last_start;
}

// The end of a run of ASCII letters that starts at q; the byte there, if
// any, is something else (possibly a letter outside ASCII).
inline const unsigned char* ascii_letters_end(const unsigned char* q, const unsigned char* end) noexcept {
#if defined(__SSE2__)
  // Sixteen bytes at a time: with 0x20 set and 0x1F added, 'a' to 'z' (and
  // only they, of all 256 bytes) land on -128 to -103.
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i t = _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F));
    const unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(t, _mm_set1_epi8(-102))));
    if (letters != 0xFFFF) return q + __builtin_ctz(~letters);
    q += 16;
  }
#endif
  while (q < end && *q < 0x80 && ascii_kinds[*q] == Kind::letter) ++q;
  return q;
}

// white_space_end for a run of ASCII white space at p: nullptr when a
// character outside ASCII follows the run and may_continue(its first byte)
// says it may be white space that continues it.
template <class MayContinue>
[[gnu::always_inline]] inline const unsigned char* white_space_run_end(const unsigned char* p, const unsigned char* end,
                                                                       MayContinue may_continue) noexcept {
  const unsigned char* last_newline = nullptr;
  const unsigned char* q = p;
  for (; q < end && *q < 0x80; ++q) {
    const Kind kind = ascii_kinds[*q];
    if (kind == Kind::newline) {
      last_newline = q;
    } else if (kind != Kind::space) {
      break;
    }
  }
  if (q < end && *q >= 0x80 && may_continue(q)) return nullptr;
  if (last_newline != nullptr) return last_newline + 1;
  return q == end || q - p == 1 ? q : q - 1;
}

// The same for a run that ASCII bytes alone decide (line breaks,
// indentation): any character outside ASCII may continue it.
inline const unsigned char* ascii_white_space_end(const unsigned char* p, const unsigned char* end) noexcept {
  return white_space_run_end(p, end, [](const unsigned char*) { return true; });
}

// The end of the piece that starts at p when ASCII bytes alone decide it
// (words, a word after a space or a punctuation mark, numbers, runs of
// punctuation, white space), or nullptr when the full pattern must: a
// leading apostrophe (a contraction, perhaps), a piece that ends the text
// at its first byte, and any piece whose extent depends on a byte outside
// ASCII.
[[gnu::always_inline]] inline const unsigned char* ascii_piece_end(const unsigned char* p,
                                                                   const unsigned char* end) noexcept {
  const unsigned char c = *p;
  if (c >= 0x80) return nullptr;
  const Kind kind = ascii_kinds[c];
  const unsigned char* q = p + 1;
  if (kind == Kind::number) {
    // \p{N}{1,3}
    for (int more = 0; more < 2 && q < end; ++more, ++q) {
      if (*q >= 0x80) return nullptr;
      if (ascii_kinds[*q] != Kind::number) break;
    }
    return q;
  }
  if (kind != Kind::letter) {
    if (kind == Kind::newline) return ascii_white_space_end(p, end);
    if (c == '\'' || q == end || *q >= 0x80) return nullptr;
    const Kind next = ascii_kinds[*q];
    if (next != Kind::letter) {
      // " ?[^\s\p{L}\p{N}]+[\r\n]*", from the mark after a space or from
      // the first mark; other white space takes the white space rules.
      if (kind == Kind::space) {
        if (c != ' ' || next != Kind::other) return ascii_white_space_end(p, end);
        ++q;
      }
      while (q < end && *q < 0x80 && ascii_kinds[*q] == Kind::other) ++q;
      if (q < end && *q >= 0x80) return nullptr;
      while (q < end && is_newline(*q)) ++q;
      return q;
    }
    ++q;  // [^\r\n\p{L}\p{N}]?\p{L}+ with one leading character
  }
  q = ascii_letters_end(q, end);
  return q < end && *q >= 0x80 ? nullptr : q;
}

// The class and size of the character at p when the tables settle it (an
// ASCII byte; a letter or a character of no class of two or three bytes,
// with three more bytes of text after its first), else size 0 (numbers and
// white space outside ASCII, characters of four bytes, bytes that are not
// UTF-8, the last three bytes of the text). A lead byte C0 or C1, a code
// point below U+0800 in three bytes or a surrogate has no bit in either
// table.
[[gnu::always_inline]] inline Char table_char(const unsigned char* p, const unsigned char* end,
                                              const Tables& t) noexcept {
  const unsigned char c = *p;
  if (c < 0x80) return {ascii_kinds[c], 1};
  if (end - p < 4) return {Kind::other, 0};
  const std::uint32_t w = load_le32(p);
  if ((w & 0xC0E0u) == 0x80C0u) {
    const unsigned cp = (w & 0x1Fu) << 6 | (w >> 8 & 0x3Fu);
    if (t.letters.two[cp >> 6] >> (cp & 63) & 1) return {Kind::letter, 2};
    if (t.others.two[cp >> 6] >> (cp & 63) & 1) return {Kind::other, 2};
  } else if ((w & 0xC0C0F0u) == 0x8080E0u) {
    const unsigned cp = (w & 0x0Fu) << 12 | (w >> 8 & 0x3Fu) << 6 | (w >> 16 & 0x3Fu);
    if (t.letters.three[cp >> 6] >> (cp & 63) & 1) return {Kind::letter, 3};
    if (t.others.three[cp >> 6] >> (cp & 63) & 1) return {Kind::other, 3};
  }
  return {Kind::other, 0};
}

// ascii_white_space_end for a run followed by a character outside ASCII:
// nullptr unless the tables settle that character as no white space.
inline const unsigned char* white_space_end_before_wide(const unsigned char* p, const unsigned char* end,
                                                       const Tables& t) noexcept {
  return white_space_run_end(p, end, [&](const unsigned char* q) { return table_char(q, end, t).size == 0; });
}

// The end of the piece that starts at p when ascii_piece_end cannot settle
// it but the tables can: a run of letters (after one character of no class
// or white space, perhaps), a run of punctuation and symbols, white space
// before a letter or symbol outside ASCII. nullptr when the full pattern
// must decide (a leading apostrophe, numbers, white space or characters of
// four bytes outside ASCII, bytes that are not UTF-8, the end of the text
// after the first character).
[[gnu::noinline]] const unsigned char* table_piece_end(const unsigned char* p, const unsigned char* end) noexcept {
  const Tables& t = tables();
  const Char a = table_char(p, end, t);
  if (a.size == 0 || *p == '\'') return nullptr;
  const unsigned char* q = p + a.size;
  switch (a.kind) {
    case Kind::letter:
      return letters_end(q, end, t.letters);
    case Kind::number:
      return nullptr;
    case Kind::newline:
      return white_space_end_before_wide(p, end, t);
    case Kind::other:
    case Kind::space:
      break;
  }
  if (q == end) return nullptr;
  // [^\r\n\p{L}\p{N}]?\p{L}+ with one leading character
  const Char b = table_char(q, end, t);
  if (b.size == 0) return nullptr;
  if (b.kind == Kind::letter) return letters_end(q + b.size, end, t.letters);
  // " ?[^\s\p{L}\p{N}]+[\r\n]*"
  const unsigned char* others = a.kind == Kind::other ? q : *p == ' ' && b.kind == Kind::other ? q + b.size : nullptr;
  if (others != nullptr) {
    q = run_end(others, end, Kind::other);
    while (q < end && is_newline(*q)) ++q;
    return q;
  }
  // White space of ASCII (the only white space the tables settle).
  return white_space_end_before_wide(p, end, t);
}

// table_piece_end, but a leading apostrophe (a contraction, perhaps, which
// is most of what English prose leaves to the full pattern) is refused
// before the call.
inline const unsigned char* table_piece_end_unless_apostrophe(const unsigned char* p, const unsigned char* end) noexcept {
  return *p == '\'' ? nullptr : table_piece_end(p, end);
}

std::string_view embedded_ranks() {
  const std::string_view all(reinterpret_cast<const char*>(hv_cl100k_ranks),
                             static_cast<std::size_t>(hv_cl100k_ranks_end - hv_cl100k_ranks));
  // Text header lines, an empty line, then the packed tokens.
  constexpr std::string_view magic = "cl100k_base ranks\n";
  HV_CHECK(all.substr(0, magic.size()) == magic);
  const std::size_t body = all.find("\n\n");
  HV_CHECK(body != std::string_view::npos);
  return all.substr(body + 2);
}

}  // namespace

std::size_t piece_end(std::string_view text, std::size_t at) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  if (const unsigned char* q = ascii_piece_end(begin + at, begin + text.size())) return static_cast<std::size_t>(q - begin);
  if (const unsigned char* q = table_piece_end_unless_apostrophe(begin + at, begin + text.size())) {
    return static_cast<std::size_t>(q - begin);
  }
  return piece_end_general(text, at);
}

std::size_t piece_end_general(std::string_view text, std::size_t at) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin + at;

  if (*p == '\'') {
    if (const std::size_t n = contraction(p + 1, end)) return at + 1 + n;
  }
  const Char c = char_at(p, end);
  const unsigned char* q = p + c.size;
  switch (c.kind) {
    case Kind::letter:
      return run_end(q, end, Kind::letter) - begin;
    case Kind::number:
      // \p{N}{1,3}
      for (int more = 0; more < 2 && q < end; ++more) {
        const Char d = char_at(q, end);
        if (d.kind != Kind::number) break;
        q += d.size;
      }
      return q - begin;
    case Kind::newline:
      return white_space_end(p, end) - begin;
    case Kind::other:
    case Kind::space:
      break;
  }
  // [^\r\n\p{L}\p{N}]?\p{L}+ with one leading character
  Char d{Kind::other, 0};
  if (q < end) {
    d = char_at(q, end);
    if (d.kind == Kind::letter) return run_end(q + d.size, end, Kind::letter) - begin;
  }
  // " ?[^\s\p{L}\p{N}]+[\r\n]*"
  const unsigned char* others = nullptr;
  if (c.kind == Kind::other) {
    others = q;
  } else if (*p == ' ' && q < end && d.kind == Kind::other) {
    others = q + d.size;
  }
  if (others != nullptr) {
    q = run_end(others, end, Kind::other);
    while (q < end && is_newline(*q)) ++q;
    return q - begin;
  }
  return white_space_end(p, end) - begin;
}

Tokenizer::Tokenizer() : vocabulary_(embedded_ranks()) {
  HV_CHECK(vocabulary_.size() == vocabulary_size);
  tables();  // built with the vocabulary rather than in some first count
}

std::size_t Tokenizer::count(std::string_view text) const {
  return count_until_above(text, std::numeric_limits<std::size_t>::max()).tokens;
}

Tokenizer::Partial Tokenizer::count_until_above(std::string_view text, std::size_t ceiling) const {
  bpe::CountCache& cache = bpe::CountCache::local();
  std::size_t tokens = 0;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* text_end = begin + text.size();
  // Pieces are split as in the whole text, so the count so far never
  // exceeds the text's count.
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char* q = ascii_piece_end(begin + at, text_end);
    if (q == nullptr) q = table_piece_end_unless_apostrophe(begin + at, text_end);
    const std::size_t end = q != nullptr ? static_cast<std::size_t>(q - begin) : piece_end_general(text, at);
    tokens += vocabulary_.count(text, at, end - at, cache);
    at = end;
    if (tokens > ceiling) return Partial{tokens, at};
  }
  return Partial{tokens, text.size()};
}

}  // namespace hv::cl100k
