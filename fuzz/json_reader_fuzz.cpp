// The JSON reader on any bytes: parsing never crashes, the validating pass
// agrees with the tree builder, and an accepted text round-trips through the
// compact and canonical writers to an equal value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = hv::json::parse(text);
  if (v.has_value() != hv::json::is_json(text)) std::abort();
  (void)hv::atom::has_duplicate_keys(text);
  if (!v) return 0;
  const std::string compact = hv::json::to_string(*v);
  auto again = hv::json::parse(compact);
  if (!again || !(*again == *v)) std::abort();
  const std::string canonical = hv::atom::canonicalize(*v);
  auto from_canonical = hv::json::parse(canonical);
  if (!from_canonical || !(*from_canonical == *v)) std::abort();
  if (hv::atom::canonicalize(*from_canonical) != canonical) std::abort();
  return 0;
}
