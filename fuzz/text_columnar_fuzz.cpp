// text_columnar::decode on any bytes: no crash, and a HVTC wire it accepts decodes
// within the decode bound (the decoder itself checks that its writing pass
// wrote what its measuring pass charged).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "codecs/text_columnar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = hv::text_columnar::decode(wire);
  if (text && text->size() > hv::codecs::DecodeBudget(wire.size()).limit()) std::abort();
  return 0;
}
