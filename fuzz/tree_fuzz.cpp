// tree::decode on any bytes: no crash, output within the decode bound,
// and a text it gives that the encoder takes encodes back to that text.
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
  if (!text) return 0;
  if (text->size() > hv::codecs::DecodeBudget(wire.size()).limit() + 1) std::abort();
  if (const std::optional<std::string> again = hv::tree::encode(*text)) {
    if (hv::tree::decode(*again) != *text) std::abort();
  }
  return 0;
}
