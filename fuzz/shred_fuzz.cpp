// shred::decode on any bytes: no crash, no recursion past its bound, and a
// value it accepts stays within the reader's nesting limit and the decode
// budget of the wire.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "codecs/shred.h"
#include "json/atom.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<hv::json::Value> v = hv::shred::decode(wire);
  if (!v) return 0;
  if (hv::codecs::DecodeBudget::footprint(*v) > hv::codecs::DecodeBudget(size).limit()) std::abort();
  // The canonical text reads back as the same value.
  const std::string canonical = hv::atom::canonicalize(*v);
  const std::optional<hv::json::Value> reread = hv::json::parse(canonical);
  if (!reread || !(*reread == *v)) std::abort();
  return 0;
}
