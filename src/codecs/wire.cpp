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
