// JSON text through the three nested-record transforms (Nested, Normalize,
// Doc): every wire offered is admitted, verifies against the text's
// certificate, decodes through verification's decoder list to the same
// content, and is offered again, byte for byte, by a second encode and by
// try_encode_checked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "codecs/doc.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/registry.h"
#include "engine/admit.h"
#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<hv::json::Value> source = hv::json::parse(text);
  if (!source) return 0;
  const hv::ByteCounter counter;
  const hv::Nested nested{};
  const hv::Normalize normalize{};
  const hv::Doc doc{};
  const std::string cert = hv::certificate::certify(text);
  for (const hv::Transform* t : {static_cast<const hv::Transform*>(&nested), static_cast<const hv::Transform*>(&normalize),
                                 static_cast<const hv::Transform*>(&doc)}) {
    const std::optional<hv::Encoded> enc = t->try_encode(*source, counter);
    // The engine's entry offers the same wire, checked against the source
    // while it was read back.
    const std::optional<hv::Encoded> checked = t->try_encode_checked(*source, counter);
    if (enc.has_value() != checked.has_value()) std::abort();
    if (!enc) continue;
    if (checked->wire != enc->wire) std::abort();
    if (checked->decodes_to_source ? !(enc->decoded == *source) : !(checked->decoded == enc->decoded)) std::abort();
    if (!std::holds_alternative<hv::Admission>(hv::admit::admit(*source, *checked, {}, false))) std::abort();
    if (!std::holds_alternative<hv::Admission>(hv::admit::admit(*source, *enc, {}, false))) std::abort();
    if (!hv::certificate::verify(enc->wire, cert)) std::abort();
    const std::optional<hv::Encoded> again = t->try_encode(*source, counter);
    if (!again || again->wire != enc->wire) std::abort();
    const auto decoded = hv::codecs::decode(enc->wire);
    if (!decoded || !std::holds_alternative<hv::json::Value>(*decoded) ||
        hv::atom::canonicalize(std::get<hv::json::Value>(*decoded)) != hv::atom::canonicalize(*source))
      std::abort();
  }
  return 0;
}
