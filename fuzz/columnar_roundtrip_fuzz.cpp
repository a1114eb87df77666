// JSON text through the Columnar transform: an offered table is admitted,
// verifies against the text's certificate, and encoding its decoded value
// again gives the same bytes; try_encode_checked offers the same table.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "codecs/columnar.h"
#include "engine/admit.h"
#include "engine/certificate.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<hv::json::Value> source = hv::json::parse(text);
  if (!source) return 0;
  const hv::Columnar columnar{};
  const std::optional<hv::Encoded> enc = columnar.try_encode(*source, hv::ByteCounter());
  // The engine's entry gives the same wire, without the decoded value
  // exactly when that value is the source.
  const std::optional<hv::Encoded> checked = columnar.try_encode_checked(*source, hv::ByteCounter());
  if (enc.has_value() != checked.has_value()) std::abort();
  if (!enc) return 0;
  if (checked->wire != enc->wire || checked->decodes_to_source != (enc->decoded == *source)) std::abort();
  if (!checked->decodes_to_source && !(checked->decoded == enc->decoded)) std::abort();
  if (!std::holds_alternative<hv::Admission>(hv::admit::admit(*source, *checked, {}, false))) std::abort();

  const hv::admit::ReEncode reencode = [&columnar](const hv::json::Value& v) { return columnar.try_encode(v, hv::ByteCounter()); };
  if (!std::holds_alternative<hv::Admission>(hv::admit::admit(*source, *enc, reencode, true))) std::abort();
  if (!hv::certificate::verify(enc->wire, hv::certificate::certify(text))) std::abort();
  // The encoder is a function of the value: a second encode gives the same wire.
  const std::optional<hv::Encoded> again = columnar.try_encode(*source, hv::ByteCounter());
  if (!again || again->wire != enc->wire) std::abort();
  return 0;
}
