#include "codecs/registry.h"

#include <array>

#include "codecs/columnar.h"
#include "codecs/doc.h"
#include "codecs/nested.h"
#include "codecs/norm.h"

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
    Decoder{nested::magic, &as_decoded<&nested::decode>},
    Decoder{doc::magic, &as_decoded<&doc::decode>},
    Decoder{norm::magic, &as_decoded<&norm::decode>},
};

// The text encoders, in the order the engine tries them: grouped, tree, lock.
constexpr std::array<TextEncoder, 0> kTextEncoders{};

}  // namespace

std::span<const Decoder> decoders() noexcept { return kDecoders; }

std::optional<Decoded> decode(std::string_view wire) {
  for (const Decoder& d : kDecoders)
    if (auto r = d.decode(wire)) return r;
  return std::nullopt;
}

TransformList built_in_transforms(const CounterHandle& counter) {
  // Engine order: columnar, norm, nested, doc.
  TransformList list;
  list.push_back(std::make_unique<Columnar>(counter));
  list.push_back(std::make_unique<Normalize>(counter));
  list.push_back(std::make_unique<Nested>(counter));
  list.push_back(std::make_unique<Doc>(counter));
  return list;
}

std::span<const TextEncoder> text_encoders() noexcept { return kTextEncoders; }

}  // namespace hv::codecs
