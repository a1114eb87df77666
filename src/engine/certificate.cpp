#include "engine/certificate.h"

#include <optional>
#include <variant>

#include "json/atom.h"
#include "json/reader.h"
#include "codecs/columnar.h"
#include "codecs/registry.h"
#include "offload/marker.h"
#include "platform/digest.h"

namespace hv::certificate {

std::string hash(std::string_view bytes) { return digest::hex_of(bytes); }

std::string canonical(std::string_view text) { return offload::canonical_of(text); }

std::string certify(std::string_view text) { return hash(canonical(text)); }

namespace {

// The hash of a value's canonical JSON, hashed as it is written: a decoded
// wire can stand for far more text than anyone should hold at once.
std::string hash_canonical(const json::Value& v) {
  digest::Hasher hasher;
  atom::write_canonical(
      v, [](void* h, std::string_view piece) { static_cast<digest::Hasher*>(h)->update(piece); }, &hasher);
  std::string hex;
  digest::append_hex(hasher.finalize(), hex);
  return hex;
}

// The hash of the canonical JSON of the array an HVCOL table stands for,
// taken row by row as the table is read (an array's canonical JSON is its
// elements' between brackets, separated by commas), so that no tree of the
// whole table is built; nothing when the text is not a valid table.
std::optional<std::string> hash_table(std::string_view wire) {
  if (!wire.starts_with(columnar::magic)) return std::nullopt;
  struct Rows {
    digest::Hasher hasher;
    bool first = true;
  } rows;
  rows.hasher.update("[");
  const auto row = [](void* context, const json::Value& record) {
    Rows& r = *static_cast<Rows*>(context);
    if (!r.first) r.hasher.update(",");
    r.first = false;
    atom::write_canonical(
        record, [](void* h, std::string_view piece) { static_cast<digest::Hasher*>(h)->update(piece); }, &r.hasher);
  };
  if (!columnar::for_each_record(wire, row, &rows)) return std::nullopt;
  rows.hasher.update("]");
  std::string hex;
  digest::append_hex(rows.hasher.finalize(), hex);
  return hex;
}

// The hash of a text's canonical text.
std::string hash_canonical(std::string_view text) {
  if (const std::optional<json::Value> v = json::parse(text)) return hash_canonical(*v);
  return hash(text);
}

}  // namespace

bool verify(std::string_view wire, std::string_view certificate) {
  // A stub verifies by its marker. A marker may also stand inside content
  // that merely quotes one (an agent reading its own logs), so a marker
  // whose id the certificate does not begin with decides nothing: the wire
  // is then judged by its content.
  if (offload::any_marker_id(wire, [&](std::string_view id) { return certificate.starts_with(id); })) return true;

  if (certificate.size() != 64) return false;
  std::string digest;
  // HVCOL, the first format decoding tries, is hashed as it is read; a text
  // that is not a valid table goes on to the formats after it.
  if (std::optional<std::string> table = hash_table(wire)) {
    digest = std::move(*table);
  } else if (std::optional<codecs::Decoded> decoded = codecs::decode(wire)) {
    if (const json::Value* v = std::get_if<json::Value>(&*decoded))
      digest = hash_canonical(*v);
    else
      digest = hash_canonical(std::string_view(std::get<std::string>(*decoded)));
  } else {
    digest = hash_canonical(wire);
  }
  return digest == certificate;
}

}  // namespace hv::certificate
