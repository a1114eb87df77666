// frontlines::decode on any bytes: no crash, and a text it accepts is no longer
// than the decode budget of the wire allows.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "codecs/frontlines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = hv::frontlines::decode(wire);
  if (text && text->size() > hv::codecs::DecodeBudget(size).limit()) std::abort();
  return 0;
}
