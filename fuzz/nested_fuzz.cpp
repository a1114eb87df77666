// nested::decode on any bytes: no crash, decodes_to agrees with it, and a
// table it accepts stands for records within the reader's nesting limit that
// our own table of the same records reads back to.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/nested.h"
#include "json/atom.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const std::optional<hv::json::Value> v = hv::nested::decode(wire);
  // Reading back against a value agrees with decoding and comparing: the
  // decoded records, and no fewer.
  if (!v) {
    if (hv::nested::decodes_to(wire, hv::json::Value::array())) std::abort();
    return 0;
  }
  if (!v->is_array()) std::abort();
  if (!hv::nested::decodes_to(wire, *v)) std::abort();
  if (!v->array_items().empty()) {
    hv::json::Value fewer = *v;
    fewer.array_items().pop_back();
    if (hv::nested::decodes_to(wire, fewer)) std::abort();
  }
  for (const hv::json::Value& row : v->array_items())
    if (!row.is_object()) std::abort();

  const std::string canonical = hv::atom::canonicalize(*v);
  const std::optional<hv::json::Value> reread = hv::json::parse(canonical);
  if (!reread || !(*reread == *v)) std::abort();

  if (const auto again = hv::Nested().try_encode(*v, hv::ByteCounter()))
    if (hv::atom::canonicalize(again->decoded) != canonical) std::abort();
  return 0;
}
