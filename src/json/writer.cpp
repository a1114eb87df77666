#include "json/writer.h"

#include <cstring>

#include "json/out_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::json {
namespace {

// Length of the prefix of [p, end) that needs no escape.
std::size_t plain_prefix(const char* p, const char* end) noexcept {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ctl = _mm_cmpeq_epi8(_mm_max_epu8(v, ctl_max), ctl_max);  // v <= 0x1F unsigned
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)), ctl);
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

// Bytes a control character's escape adds to it.
std::size_t control_extra(unsigned char c, Escapes escapes) noexcept {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
      return 1;
    case '\b':
    case '\f':
      return escapes == Escapes::compact ? 1 : 5;
    default:
      return 5;
  }
}

// Length of the literal write_string makes of s.
std::size_t literal_size(std::string_view s, Escapes escapes) noexcept {
  std::size_t extra = 0;
  const char* p = s.data();
  const char* end = p + s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl_max = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto doubled = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash))));
    auto ctl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, ctl_max), ctl_max)));
    extra += static_cast<std::size_t>(__builtin_popcount(doubled));
    for (; ctl != 0; ctl &= ctl - 1)
      extra += control_extra(static_cast<unsigned char>(p[__builtin_ctz(ctl)]), escapes);
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      ++extra;
    else if (c < 0x20)
      extra += control_extra(c, escapes);
  }
  return s.size() + 2 + extra;
}

// From this length a string's literal is measured before it is written, so
// that the destination grows once, to its final size, rather than by
// doubling and copying what it holds each time.
constexpr std::size_t kMeasureFrom = std::size_t(64) << 10;

// Makes room in s for n bytes in all, exactly: reserve() itself would at
// least double the capacity.
void reserve_exactly(std::string& s, std::size_t n) {
  if (n <= s.capacity()) return;
  std::string grown;
  grown.reserve(n);
  grown.append(s);
  s.swap(grown);
}

}  // namespace

namespace detail {

// Literals of up to this many bytes are tried in one step.
constexpr std::size_t kShortLiteral = 24;

void write_string(std::string_view s, OutBuffer& out, Escapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Keys and short values mostly need no escape: such a literal is written
  // in one step, without the scan's setup.
  if (s.size() <= kShortLiteral) {
    char* w = out.room(kShortLiteral + 2);
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      w[i + 1] = static_cast<char>(c);
    }
    if (i == s.size()) {
      w[0] = '"';
      w[i + 1] = '"';
      out.commit(i + 2);
      return;
    }
  }
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
#if defined(__SSE2__)
    // 16 bytes are stored before their first special byte is known, and a
    // quote or a backslash is escaped without leaving the loop: JSON inside
    // a string has one every few bytes.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bslash = _mm_set1_epi8('\\');
    const __m128i ctl_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
      char* w = out.room(32);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const __m128i ctl = _mm_cmpeq_epi8(_mm_max_epu8(v, ctl_max), ctl_max);
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)), ctl);
      const int mask = _mm_movemask_epi8(special);
      if (mask == 0) {
        out.commit(16);
        p += 16;
        continue;
      }
      const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      const char c = p[k];
      if (c != '"' && c != '\\') {
        out.commit(k);
        p += k;
        break;
      }
      w[k] = '\\';
      w[k + 1] = c;
      out.commit(k + 2);
      p += k + 1;
    }
#endif
    const std::size_t n = plain_prefix(p, end);
    out.append(p, n);
    p += n;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\b':
        if (escapes == Escapes::compact)
          out.append("\\b", 2);
        else
          out.append("\\u0008", 6);
        break;
      case '\f':
        if (escapes == Escapes::compact)
          out.append("\\f", 2);
        else
          out.append("\\u000c", 6);
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
        break;
      }
    }
  }
  out.put('"');
}

void write(const Value& v, OutBuffer& out) {
  switch (v.kind()) {
    case Kind::null:
      out.append("null", 4);
      return;
    case Kind::boolean:
      if (v.as_bool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case Kind::number:
      out.append(v.text());
      return;
    case Kind::string:
      write_string(v.text(), out, Escapes::compact);
      return;
    case Kind::array: {
      out.put('[');
      bool first = true;
      for (const Value& e : v.array_items()) {
        if (!first) out.put(',');
        first = false;
        write(e, out);
      }
      out.put(']');
      return;
    }
    case Kind::object: {
      out.put('{');
      bool first = true;
      for (const Member& m : v.members()) {
        if (!first) out.put(',');
        first = false;
        write_string(m.key.view(), out, Escapes::compact);
        out.put(':');
        write(m.value, out);
      }
      out.put('}');
      return;
    }
  }
}

}  // namespace detail

void write_string(std::string_view s, std::string& out, Escapes escapes) {
  if (s.size() >= kMeasureFrom) reserve_exactly(out, out.size() + literal_size(s, escapes));
  detail::OutBuffer buf(out);
  detail::write_string(s, buf, escapes);
}

void write(const Value& v, std::string& out) {
  detail::OutBuffer buf(out);
  detail::write(v, buf);
}

std::string to_string(const Value& v) {
  std::string out;
  write(v, out);
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  if (s.size() < kMeasureFrom) out.reserve(s.size() + 2);
  write_string(s, out);
  return out;
}

}  // namespace hv::json
