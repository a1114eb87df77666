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

}  // namespace

namespace detail {

void write_string(std::string_view s, OutBuffer& out, Escapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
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
  out.reserve(s.size() + 2);
  write_string(s, out);
  return out;
}

}  // namespace hv::json
