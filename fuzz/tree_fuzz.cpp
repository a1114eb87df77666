// tree::decode on any bytes: no crash, output within the decode bound,
// decodes_to agrees with it, and a text it gives that the encoder takes
// encodes back to that text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "codecs/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = hv::tree::decode(wire);
  // Comparing while drawing agrees with decoding and comparing: the text
  // drawn, and neither a prefix of it nor the text with a byte appended.
  if (!text) {
    if (hv::tree::decodes_to(wire, "")) std::abort();
    return 0;
  }
  if (text->size() > hv::codecs::DecodeBudget(wire.size()).limit() + 1) std::abort();
  if (!hv::tree::decodes_to(wire, *text) || hv::tree::decodes_to(wire, *text + "x")) std::abort();
  if (!text->empty() && hv::tree::decodes_to(wire, std::string_view(*text).substr(0, text->size() - 1))) std::abort();
  if (const std::optional<std::string> again = hv::tree::encode(*text)) {
    if (hv::tree::decode(*again) != *text) std::abort();
  }
  return 0;
}
