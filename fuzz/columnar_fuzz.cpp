// columnar::decode on any bytes: no crash, and a table it accepts stands for
// records that read back as JSON and, re-encoded, decode to the same value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/columnar.h"
#include "json/atom.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<hv::json::Value> v = hv::columnar::decode(wire);
  if (!v) return 0;
  if (!v->is_array()) std::abort();
  for (const hv::json::Value& row : v->array_items())
    if (!row.is_object()) std::abort();

  // Within the reader's nesting limit: the canonical text parses back.
  const std::string canonical = hv::atom::canonicalize(*v);
  const std::optional<hv::json::Value> reread = hv::json::parse(canonical);
  if (!reread || !(*reread == *v)) std::abort();

  // Whatever another producer wrote, our own table of the same records
  // decodes to the same content.
  if (const std::optional<std::string> again = hv::columnar::encode(*v)) {
    const std::optional<hv::json::Value> back = hv::columnar::decode(*again);
    if (!back || hv::atom::canonicalize(*back) != canonical) std::abort();
  }
  return 0;
}
