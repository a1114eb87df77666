// columnar::decode on any bytes: no crash, decodes_to agrees with it, and a
// table it accepts stands for records that read back as JSON and, re-encoded,
// decode to the same value.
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
  // Reading back against a value agrees with decoding and comparing: the
  // decoded records, and no fewer.
  if (!v) {
    if (hv::columnar::decodes_to(wire, hv::json::Value::array())) std::abort();
    return 0;
  }
  if (!v->is_array()) std::abort();
  if (!hv::columnar::decodes_to(wire, *v)) std::abort();
  if (!v->array_items().empty()) {
    hv::json::Value fewer = *v;
    fewer.array_items().pop_back();
    if (hv::columnar::decodes_to(wire, fewer)) std::abort();
  }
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
