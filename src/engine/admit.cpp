/*
 * Proves that a candidate's decoded value carries the source's content, running the tests in a
 * fixed order: atom multiset hash, canonical JSON, then the optional re-encode. The free admit()
 * works everything out on each call. An Admitter instead keeps the source's hash in clmh_, writing
 * it only when first needed, and gets canonical JSON through its Canonical callable. Its check()
 * and admission() split the same work so the caller can drop decoded values between them.
 */
#include "engine/admit.h"

#include <string>

#include "json/atom.h"

namespace hv::admit {

std::variant<Admission, Refusal> admit(const json::Value& source, const Encoded& candidate,
                                       const ReEncode& reencode, bool reencode_check) {
  // With decodes_to_source set, the source stands in for the decoded value, so the canonical JSON
  // is compared with itself.
  const json::Value& decoded = candidate.decodes_to_source ? source : candidate.decoded;
  // A differing hash refuses before either canonical JSON is written.
  if (!candidate.decodes_to_source && Clmh::of_value(source) != Clmh::of_value(decoded)) return Refusal::clmh;

  const std::string canonical = atom::canonicalize(source);
  if (canonical != atom::canonicalize(decoded)) return Refusal::witness;

  if (reencode_check) {
    const std::optional<Encoded> again = reencode(decoded);
    if (!again || again->wire != candidate.wire) return Refusal::idempotency;
  }
  // Lengths only: the canonical text itself is dropped on return.
  return Admission{canonical.size(), candidate.wire.size()};
}

Admitter::Admitter(const json::Value& source)
    : Admitter(source, [&source, text = std::string()]() mutable -> std::string_view {
        if (text.empty()) text = atom::canonicalize(source);
        return text;
      }) {}

Admitter::Admitter(const json::Value& source, Canonical canonical)
    : source_(source), canonical_(std::move(canonical)) {}

const Clmh& Admitter::source_clmh() const {
  // Hashed at most once, and only when some candidate's decoded value differs from the source.
  if (!clmh_) clmh_ = Clmh::of_value(source_);
  return *clmh_;
}

std::optional<Refusal> Admitter::check(const Encoded& candidate, const ReEncode& reencode,
                                       bool reencode_check) const {
  // A decoded value equal to the source (objects equal whatever their key
  // order, numbers by their text) has the source's canonical JSON and atoms,
  // so both tests pass without hashing or writing it again.
  if (!candidate.decodes_to_source && !(candidate.decoded == source_)) {
    if (source_clmh() != Clmh::of_value(candidate.decoded)) return Refusal::clmh;
    if (canonical_() != atom::canonicalize(candidate.decoded)) return Refusal::witness;
  }
  if (reencode_check) {
    // A candidate that decodes to the source is re-encoded from the source, which is the value it
    // stands for.
    const std::optional<Encoded> again = reencode(candidate.decodes_to_source ? source_ : candidate.decoded);
    if (!again || again->wire != candidate.wire) return Refusal::idempotency;
  }
  return std::nullopt;
}

Admission Admitter::admission(std::uint64_t wire_len) const {
  // This may be the first call of canonical_, which then writes the text.
  return Admission{canonical_().size(), wire_len};
}

std::variant<Admission, Refusal> Admitter::admit(const Encoded& candidate, const ReEncode& reencode,
                                                 bool reencode_check) const {
  if (const std::optional<Refusal> r = check(candidate, reencode, reencode_check)) return *r;
  return admission(candidate.wire.size());
}

}  // namespace hv::admit
