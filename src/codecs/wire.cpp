#include "codecs/wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/reader.h"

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
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), sep)) + 1;
}

bool is_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> read_string_literal(std::string_view field) {
  std::optional<json::Value> v = json::parse(field);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->text());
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
