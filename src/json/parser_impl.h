// The strict JSON grammar, written once and driven by a sink: the tree
// builder of the reader and the streaming duplicate-key test both run it.
// Internal to the json and atom modules.
//
// A Parser reads a text that must outlive it and hands views into it to the
// caller's sink; one thread at a time per parser or KeyIndex, distinct ones
// are independent.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/block_cache.h"
#include "json/key_index.h"
#include "json/reader.h"
#include "json/value.h"
#include "platform/check.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::json::detail {

// Sink concept:
//   void null(); void boolean(bool); void number(std::string_view text, bool integer);
//   void string(std::string_view decoded); void key(std::string_view decoded);
//   optionally void long_string(Str&& decoded), which then takes escaped
//   strings longer than kLargeBlock without a copy;
//   void begin_array(); void end_array(); void begin_object(); void end_object();
//   optionally bool takes_count() and void values_left(std::size_t n): once
//   an array has kCountAheadAfter values and takes_count() says yes, the
//   parser counts the values left in it ahead and hands over the count, so
//   that a long array can be built in one buffer of its final size.
// Decoded texts are only valid during the call.
inline constexpr std::size_t kCountAheadAfter = std::size_t(1) << 15;

template <class Sink>
class Parser {
 public:
  Parser(std::string_view text, Sink& sink) noexcept
      : p_(text.data()), end_(text.data() + text.size()), sink_(sink) {}

  // Reads leading whitespace and one value. Returns false on any error.
  bool parse_one() {
    skip_ws();
    return value(0);
  }
  // Whether only whitespace remains.
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  // Whether the text read so far had no whitespace outside strings and spelt
  // every escape as canonical JSON does (", \, \n, \r, \t as two
  // characters, the other controls as \u00xx in lowercase).
  bool canonical_so_far() const noexcept { return canonical_; }

 private:
  static bool is_ws(unsigned char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }
  void skip_ws() noexcept {
    if (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) {
      canonical_ = false;
      do ++p_;
      while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_)));
    }
  }

  bool value(int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::string_view s;
        Str owned;  // may hold what s views
        if constexpr (requires(Sink& k, Str t) { k.long_string(std::move(t)); }) {
          if (!string(s, &owned)) return false;
          if (owned.size() + 1 > kLargeBlock) {
            sink_.long_string(std::move(owned));
            return true;
          }
        } else {
          if (!string(s)) return false;
        }
        sink_.string(s);
        return true;
      }
      case 't':
        if (literal("true", 4)) {
          sink_.boolean(true);
          return true;
        }
        return false;
      case 'f':
        if (literal("false", 5)) {
          sink_.boolean(false);
          return true;
        }
        return false;
      case 'n':
        if (literal("null", 4)) {
          sink_.null();
          return true;
        }
        return false;
      default:
        return number();
    }
  }

  bool literal(const char* word, std::size_t n) noexcept {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      ++p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integer = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integer = false;
    }
    sink_.number(std::string_view(start, static_cast<std::size_t>(p_ - start)), integer);
    return true;
  }

  // Counts the values of the innermost open array from p_ on, where one
  // starts (just after a comma): one more than the commas outside strings
  // and nested containers before the bracket that closes it. Exact on JSON;
  // on other text only a guess, which the sink must not rely on.
  std::size_t values_left() const noexcept {
    std::size_t n = 1;
    std::size_t depth = 0;
    bool in_string = false;
    const char* q = p_;
    // Takes the bytes up to `stop` one at a time (an escape may carry q one
    // past it); false once the array's closing bracket is passed.
    auto bytes = [&](const char* stop) {
      while (q < stop) {
        const char c = *q++;
        if (in_string) {
          if (c == '\\')
            ++q;
          else if (c == '"')
            in_string = false;
          continue;
        }
        switch (c) {
          case '"':
            in_string = true;
            break;
          case '[':
          case '{':
            ++depth;
            break;
          case ']':
          case '}':
            if (depth == 0) return false;
            --depth;
            break;
          case ',':
            if (depth == 0) ++n;
            break;
          default:
            break;
        }
      }
      return true;
    };
#if defined(__SSE2__)
    // A 16-byte step with no bracket and no backslash is taken whole: the
    // bytes inside strings are those after an odd number of quotes (a
    // prefix XOR of the quotes' mask), and the commas outside them count
    // at depth zero. Other steps go a byte at a time.
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const auto eq = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
      const __m128i brackets = _mm_or_si128(_mm_or_si128(eq('['), eq(']')), _mm_or_si128(eq('{'), eq('}')));
      if (_mm_movemask_epi8(_mm_or_si128(brackets, eq('\\'))) != 0) {
        if (!bytes(q + 16)) return n;
        continue;
      }
      const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(eq('"')));
      unsigned inside = quotes;
      inside ^= inside << 1;
      inside ^= inside << 2;
      inside ^= inside << 4;
      inside ^= inside << 8;
      if (in_string) inside = ~inside;
      if (depth == 0) {
        // Counted in place: without POPCNT the builtin is a library call.
        unsigned c = static_cast<unsigned>(_mm_movemask_epi8(eq(','))) & ~inside & 0xFFFFu;
        c -= (c >> 1) & 0x5555u;
        c = (c & 0x3333u) + ((c >> 2) & 0x3333u);
        c = (c + (c >> 4)) & 0x0F0Fu;
        n += (c + (c >> 8)) & 0x1Fu;
      }
      in_string = ((inside >> 15) & 1u) != 0;
      q += 16;
    }
#endif
    bytes(end_);
    return n;
  }

  bool array(int depth) {
    if (depth >= max_depth) return false;
    ++p_;
    sink_.begin_array();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      sink_.end_array();
      return true;
    }
    std::size_t items = 0;
    for (;;) {
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        if constexpr (requires(Sink& k) {
                        { k.takes_count() } -> std::same_as<bool>;
                        k.values_left(std::size_t{});
                      }) {
          if (++items == kCountAheadAfter && sink_.takes_count()) sink_.values_left(values_left());
        }
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        sink_.end_array();
        return true;
      }
      return false;
    }
  }

  bool object(int depth) {
    if (depth >= max_depth) return false;
    ++p_;
    sink_.begin_object();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      sink_.end_object();
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ >= end_ || *p_ != '"') return false;
      std::string_view k;
      if (!string(k)) return false;
      sink_.key(k);
      skip_ws();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        sink_.end_object();
        return true;
      }
      return false;
    }
  }

#if defined(__SSE2__)
  // A bit for each of the 16 bytes at p that is '"', '\\', a control
  // character or a non-ASCII byte.
  static int special_mask(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so one test finds both
    // control characters and non-ASCII bytes.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return _mm_movemask_epi8(special);
  }
  // Whether the two bytes at p repeat the escape that ends there, one of
  // the letter escapes (\n, \t, ...) that come in runs; quotes, which JSON
  // in a string escapes every few bytes, take one compare.
  static bool same_escape_follows(const char* p) noexcept {
    if (p[-1] < 'b') return false;
    std::uint16_t before, after;
    std::memcpy(&before, p - 2, 2);
    std::memcpy(&after, p, 2);
    return before == after;
  }
  // Eight copies of the escape of `e`: a backslash, then e.
  static __m128i escape_pair(char e) noexcept {
    return _mm_set1_epi16(static_cast<short>('\\' | static_cast<unsigned char>(e) << 8));
  }
  static bool same16(const char* p, __m128i v) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v)) == 0xFFFF;
  }
#endif

  // Advances p_ over plain ASCII string bytes: stops at '"', '\\', a control
  // character, a non-ASCII byte or the end.
  void skip_plain() noexcept {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const int mask = special_mask(p_);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return;
      ++p_;
    }
  }

  // skip_plain that also copies the bytes it passes to out: a 16-byte
  // step is copied whole before its first special byte is known, which
  // suits text that escapes every few bytes (JSON inside a string). The
  // two-character escapes are decoded on the way, since JSON in a string
  // has an escaped quote every few bytes; it stops on any other special
  // byte.
  template <class Out>
  void copy_plain(Out& out) noexcept {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const int mask = special_mask(p_);
      out.put16(p_);
      if (mask == 0) {
        out.advance(16);
        p_ += 16;
        continue;
      }
      const auto n = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      out.advance(n);
      p_ += n;
      if (*p_ != '\\' || end_ - p_ < 2) return;
      const auto e = static_cast<unsigned char>(p_[1]);
      const char meaning = kUnescaped[e];
      if (meaning != 0) {
        out.push(meaning);
        if (!kCanonicalEscape[e]) canonical_ = false;
        p_ += 2;
        // A run of one escape (blank lines, indentation by tabs) goes
        // eight escapes at a time.
        if (end_ - p_ >= 16 && same_escape_follows(p_)) {
          const __m128i escape = escape_pair(p_[-1]);
          char decoded[16];
          std::memset(decoded, meaning, sizeof decoded);
          while (end_ - p_ >= 16 && same16(p_, escape)) {
            out.put16(decoded);
            out.advance(8);
            p_ += 16;
          }
        }
        continue;
      }
      return;
    }
#endif
    const char* run = p_;
    skip_plain();
    out.append(run, static_cast<std::size_t>(p_ - run));
  }

  // Validates one UTF-8 sequence starting at p_ (a byte >= 0x80) and advances
  // over it.
  bool utf8_sequence() noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    const unsigned char c = s[0];
    auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      p_ += 2;
      return true;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !cont(1) || !cont(2)) return false;
      if (c == 0xE0 && s[1] < 0xA0) return false;  // overlong
      if (c == 0xED && s[1] > 0x9F) return false;  // surrogate
      p_ += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && s[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && s[1] > 0x8F) return false;  // above U+10FFFF
      p_ += 4;
      return true;
    }
    return false;
  }

  // Validates the run of multi-byte sequences at p_ (on a byte >= 0x80), up
  // to the next ASCII byte: text in other scripts goes a character at a time
  // without a return to the 16-byte scan between them.
  bool utf8_run() noexcept {
    do {
      if (!utf8_sequence()) return false;
    } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
    return true;
  }

  static int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& out) noexcept {
    if (end_ - p_ < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    out = v;
    return true;
  }

  // Returns where the string literal around p_ ends: at its closing quote,
  // or at the end of the text. Escapes are stepped over whole.
  const char* closing_quote() const noexcept { return closing_quote(p_); }
  const char* closing_quote(const char* q) const noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bslash = _mm_set1_epi8('\\');
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)));
      if (mask == 0) {
        q += 16;
        continue;
      }
      q += __builtin_ctz(static_cast<unsigned>(mask));
      if (*q == '"') return q;
      q += 2;
      if (end_ - q >= 16 && same_escape_follows(q)) {
        const __m128i escape = escape_pair(q[-1]);
        while (end_ - q >= 16 && same16(q, escape)) q += 16;
      }
    }
#endif
    while (q < end_) {
      if (*q == '"') return q;
      q += *q == '\\' ? 2 : 1;
    }
    return end_;
  }

  // Reads a string literal at p_ (on its opening quote). On success `out`
  // views the decoded bytes: the input itself when there was no escape,
  // otherwise the scratch buffer or, when `owned` is given and the text is
  // longer than a cache block, a block handed over in *owned.
  bool string(std::string_view& out, Str* owned = nullptr) {
    ++p_;
    const char* start = p_;
    for (;;) {
      skip_plain();
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      if (!utf8_run()) return false;
    }
    // Escaped: decoded bytes are never more than the literal's, so the
    // buffer is sized once from where the literal closes.
    const auto bound = static_cast<std::size_t>(closing_quote() - start);
    if (owned && bound + 1 > kLargeBlock) {
      BlockOut block(bound);
      block.append(start, static_cast<std::size_t>(p_ - start));
      if (!decode_escaped(block)) return false;
      *owned = block.release();
      out = owned->view();
      return true;
    }
    scratch_.clear();
    scratch_.reserve(bound);
    ScratchOut text{scratch_};
    text.append(start, static_cast<std::size_t>(p_ - start));
    if (!decode_escaped(text)) return false;
    out = scratch_;
    return true;
  }

  // Where decode_escaped writes: the scratch string, or a block of the
  // block cache that becomes a Str.
  struct ScratchOut {
    std::string& s;
    void append(const char* p, std::size_t n) { s.append(p, n); }
    void push(char c) { s.push_back(c); }
  };
  // Its block has kSlack bytes past the capacity (and the NUL), so that
  // plain runs can be copied 16 bytes at a time: no text is longer than
  // its literal, so a copy starting within the capacity ends within them.
  class BlockOut {
   public:
    static constexpr std::size_t kSlack = 16;
    explicit BlockOut(std::size_t capacity)
        : p_(static_cast<char*>(cached_alloc(capacity + kSlack + 1))), capacity_(capacity) {}
    BlockOut(const BlockOut&) = delete;
    BlockOut& operator=(const BlockOut&) = delete;
    ~BlockOut() {
      if (p_) cached_free(p_, capacity_ + kSlack + 1);
    }
    // Copies 16 bytes to the end of the text without adding them to it;
    // advance() then takes as many of them as belong.
    void put16(const char* p) noexcept {
      HV_DCHECK(n_ <= capacity_);
      std::memcpy(p_ + n_, p, 16);
    }
    void advance(std::size_t n) noexcept {
      HV_DCHECK(n <= capacity_ - n_);
      n_ += n;
    }
    void append(const char* p, std::size_t n) noexcept {
      HV_DCHECK(n <= capacity_ - n_);
      std::memcpy(p_ + n_, p, n);
      n_ += n;
    }
    void push(char c) noexcept {
      HV_DCHECK(n_ < capacity_);
      p_[n_++] = c;
    }
    // Hands the text over; short ones are copied into an ordinary Str.
    Str release() {
      if (n_ + 1 <= kLargeBlock) return Str(std::string_view(p_, n_));
      p_[n_] = '\0';
      char* p = static_cast<char*>(cached_shrink(p_, capacity_ + kSlack + 1, n_ + 1));
      p_ = nullptr;
      return Str::adopt_large(p, n_);
    }

   private:
    char* p_;
    std::size_t capacity_;
    std::size_t n_ = 0;
  };

  // Decodes the rest of a string literal from p_ (on its first backslash)
  // through its closing quote, appending to out.
  template <class Out>
  bool decode_escaped(Out& out) {
    for (;;) {
      if constexpr (std::is_same_v<Out, BlockOut>) {
        copy_plain(out);
      } else {
        const char* run = p_;
        skip_plain();
        out.append(run, static_cast<std::size_t>(p_ - run));
      }
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* seq = p_;
        if (!utf8_run()) return false;
        out.append(seq, static_cast<std::size_t>(p_ - seq));
        continue;
      }
      // Backslash escape.
      ++p_;
      if (p_ >= end_) return false;
      const char e = *p_++;
      if (const char meaning = kUnescaped[static_cast<unsigned char>(e)]; meaning != 0) {
        out.push(meaning);
        if (!kCanonicalEscape[static_cast<unsigned char>(e)]) canonical_ = false;
        // Line breaks and tabs come in runs (the blank lines and
        // indentation of a text in a string): the escapes after one are
        // taken without a plain-run step. A quote or a backslash seldom
        // starts a run and is passed by one compare.
        if (meaning < ' ') {
          while (end_ - p_ >= 2 && *p_ == '\\') {
            const char next = kUnescaped[static_cast<unsigned char>(p_[1])];
            if (next == 0) break;
            out.push(next);
            if (!kCanonicalEscape[static_cast<unsigned char>(p_[1])]) canonical_ = false;
            p_ += 2;
          }
        }
        continue;
      }
      if (e != 'u') return false;
      std::uint32_t cp;
      if (!hex4(cp)) return false;
      // Canonical JSON spells with \u only the controls that have no
      // two-character escape there, with a lowercase last digit.
      if (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r' || (p_[-1] >= 'A' && p_[-1] <= 'F')) canonical_ = false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone low surrogate
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        std::uint32_t lo;
        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      }
      // A \u escape takes six bytes and yields at most four.
      char utf8[4];
      out.append(utf8, encode_utf8(cp, utf8));
    }
  }

  // What each two-character escape stands for, by its second character;
  // zero for every other byte. A table rather than a search, since text
  // such as indented listings escapes every few bytes.
  static constexpr std::array<char, 256> kUnescaped = [] {
    std::array<char, 256> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['/'] = '/';
    t['b'] = '\b';
    t['f'] = '\f';
    t['n'] = '\n';
    t['r'] = '\r';
    t['t'] = '\t';
    return t;
  }();
  // The two-character escapes canonical JSON writes, by second character.
  static constexpr std::array<bool, 256> kCanonicalEscape = [] {
    std::array<bool, 256> t{};
    t['"'] = t['\\'] = t['n'] = t['r'] = t['t'] = true;
    return t;
  }();

  static std::size_t encode_utf8(std::uint32_t cp, char* b) noexcept {
    if (cp < 0x80) {
      b[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      b[0] = static_cast<char>(0xC0 | (cp >> 6));
      b[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (cp >> 12));
      b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }

  const char* p_;
  const char* end_;
  Sink& sink_;
  std::string scratch_;
  bool canonical_ = true;
};

}  // namespace hv::json::detail
