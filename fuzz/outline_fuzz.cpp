// The code outline on any bytes. The first two bytes pick the budget.
// Nothing may crash; declarations come in line order with at most 90
// characters of text, and a rendered outline opens with the line count.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/outline.h"
#include "unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t budget = 160;
  if (size >= 2) {
    budget = std::size_t{data[0]} | (std::size_t{data[1]} << 8);
    data += 2;
    size -= 2;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decls = hv::outline::declarations(text);
  std::size_t last = 0;
  for (const hv::Decl& d : decls) {
    if (d.line <= last || d.text.empty() || hv::unicode::length(d.text) > 90) std::abort();
    last = d.line;
  }
  const auto out = hv::outline::outline(text, budget);
  if (out.has_value() != (decls.size() > 2)) std::abort();
  if (!out) return 0;
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  if (!out->starts_with(std::to_string(lines) + " lines\n")) std::abort();
  return 0;
}
