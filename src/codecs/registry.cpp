#include "codecs/registry.h"

#include <array>

#include "codecs/columnar.h"
#include "codecs/dict.h"
#include "codecs/doc.h"
#include "codecs/frontlines.h"
#include "codecs/grouped.h"
#include "codecs/kv.h"
#include "codecs/lines.h"
#include "codecs/lock.h"
#include "codecs/log.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/recordcol.h"
#include "codecs/search.h"
#include "codecs/shred.h"
#include "codecs/text_columnar.h"
#include "codecs/tree.h"

namespace hv::codecs {
namespace {

// Adapts a format's own decode (a JSON value or a text) to the list's type.
template <auto Decode>
std::optional<Decoded> as_decoded(std::string_view wire) {
  if (auto r = Decode(wire)) return Decoded(std::move(*r));
  return std::nullopt;
}

// Each format joins here, in verification order: HVCOL, HVSHR, HVNEST, HVDOC,
// HVNORM, HVTC, HVGREP, HVREC, HVKV, HVLOG, [dict], [lines], [fl], HVGRP,
// HVTREE, HVLOCK.
constexpr std::array kDecoders{
    Decoder{columnar::magic, &as_decoded<&columnar::decode>},
    Decoder{shred::magic, &as_decoded<&shred::decode>},
    Decoder{nested::magic, &as_decoded<&nested::decode>},
    Decoder{doc::magic, &as_decoded<&doc::decode>},
    Decoder{norm::magic, &as_decoded<&norm::decode>},
    Decoder{text_columnar::magic, &as_decoded<&text_columnar::decode>},
    Decoder{search::magic, &as_decoded<&search::decode>},
    Decoder{recordcol::magic, &as_decoded<&recordcol::decode>},
    Decoder{kv::magic, &as_decoded<&kv::decode>},
    Decoder{log::magic, &as_decoded<&log::decode>},
    Decoder{dict::magic, &as_decoded<&dict::decode>},
    Decoder{lines::magic, &as_decoded<&lines::decode>},
    Decoder{frontlines::magic, &as_decoded<&frontlines::decode>},
    Decoder{grouped::magic, &as_decoded<&grouped::decode>},
    Decoder{tree::magic, &as_decoded<&tree::decode>},
    Decoder{lock::magic, &as_decoded<&lock::decode>},
};

// The text encoders, in the order the engine tries them: grouped, tree, lock.
constexpr std::array kTextEncoders{
    TextEncoder{"grouped", &grouped::encode},
    TextEncoder{"tree", &tree::encode},
    TextEncoder{"lock", &lock::encode},
};

}  // namespace

std::span<const Decoder> decoders() noexcept { return kDecoders; }

std::optional<Decoded> decode(std::string_view wire) {
  for (const Decoder& d : kDecoders)
    if (auto r = d.decode(wire)) return r;
  return std::nullopt;
}

std::span<const Transform* const> built_in_transforms() {
  static const Columnar columnar;
  static const Normalize norm;
  static const Nested nested;
  static const Doc doc;
  static const Transform* const list[] = {&columnar, &norm, &nested, &doc};
  return list;
}

std::span<const TextEncoder> text_encoders() noexcept { return kTextEncoders; }

}  // namespace hv::codecs
