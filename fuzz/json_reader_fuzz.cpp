// The JSON reader on any bytes: parsing never crashes, the validating pass
// agrees with the tree builder, and an accepted text round-trips through the
// compact and canonical writers to an equal value; the reader calls a text
// its own canonical JSON exactly when the canonical writer writes it back.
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
  bool repeated_key = false, is_canonical = false;
  if (!hv::json::parse(text, repeated_key, is_canonical) || is_canonical != (canonical == text)) std::abort();
  bool canonical_repeated = true, canonical_is_canonical = false;
  if (!hv::json::parse(canonical, canonical_repeated, canonical_is_canonical) || canonical_repeated ||
      !canonical_is_canonical)
    std::abort();
  return 0;
}
