#include "engine/admit.h"

#include <string>

#include "json/atom.h"

namespace hv::admit {

std::variant<Admission, Refusal> admit(const json::Value& source, const Encoded& candidate,
                                       const ReEncode& reencode, bool reencode_check) {
  const Clmh in = Clmh::of_value(source);
  const Clmh out = Clmh::of_value(candidate.decoded);
  if (in != out) return Refusal::clmh;

  const std::string canonical = atom::canonicalize(source);
  if (canonical != atom::canonicalize(candidate.decoded)) return Refusal::witness;

  if (reencode_check) {
    const std::optional<Encoded> again = reencode(candidate.decoded);
    if (!again || again->wire != candidate.wire) return Refusal::idempotency;
  }
  return Admission{in, out, canonical.size(), candidate.wire.size()};
}

Admitter::Admitter(const json::Value& source)
    : source_(source), clmh_(Clmh::of_value(source)), own_canonical_(atom::canonicalize(source)),
      canonical_(own_canonical_) {}

Admitter::Admitter(const json::Value& source, std::string_view canonical)
    : source_(source), clmh_(Clmh::of_value(source)), canonical_(canonical) {}

std::variant<Admission, Refusal> Admitter::admit(const Encoded& candidate, const ReEncode& reencode,
                                                 bool reencode_check) const {
  // A decoded value equal to the source (objects equal whatever their key
  // order, numbers by their text) has the source's canonical JSON and atoms,
  // so both tests pass without hashing or writing it again.
  if (!(candidate.decoded == source_)) {
    if (clmh_ != Clmh::of_value(candidate.decoded)) return Refusal::clmh;
    if (canonical_ != atom::canonicalize(candidate.decoded)) return Refusal::witness;
  }
  if (reencode_check) {
    const std::optional<Encoded> again = reencode(candidate.decoded);
    if (!again || again->wire != candidate.wire) return Refusal::idempotency;
  }
  return Admission{clmh_, clmh_, canonical_.size(), candidate.wire.size()};
}

}  // namespace hv::admit
