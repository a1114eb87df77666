// Admission: the proof that an encoded candidate's decoded value carries
// exactly the content of the block, by atom multiset hash, canonical JSON
// and, for untrusted transforms, a re-encoding that gives the same wire.
//
// Admissions and refusals are plain values. admit() keeps no state and is safe
// from any thread; an Admitter borrows its source and works out its hash and
// canonical JSON in const calls, so one thread at a time uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/clmh.h"
#include "core/transform.h"
#include "json/value.h"

namespace hv {

// What a successful admission records. The atom multiset hashes are a test,
// not a record: a candidate that passes has the source's atoms.
struct Admission {
  std::uint64_t canonical_len;  // bytes of the source value's canonical JSON
  std::uint64_t wire_len;       // bytes of the candidate's wire
};

namespace admit {

// Why a candidate was refused, in the order the tests run.
enum class Refusal : std::uint8_t {
  clmh = 0,         // the atom multiset hashes differ
  witness = 1,      // the canonical JSON texts differ
  idempotency = 2,  // re-encoding gave no wire or another wire
};

using ReEncode = std::function<std::optional<Encoded>(const json::Value&)>;

// Returns the admission of a candidate for a source value, or the first test
// it fails. The re-encode test runs only when reencode_check is set (the
// candidate's transform is not trusted). A candidate whose decodes_to_source
// is set is judged as if its decoded value were the source.
[[nodiscard]] std::variant<Admission, Refusal> admit(const json::Value& source, const Encoded& candidate,
                                                     const ReEncode& reencode, bool reencode_check);

// Admission of several candidates against one source value: the source's
// multiset hash and canonical JSON are computed at most once, and only when
// needed: a decoded value equal to the source passes both tests without
// them, and the admission record needs only the canonical JSON's length.
// Gives exactly what admit() gives.
class Admitter {
 public:
  // Gives the canonical JSON of the source, writing it when first asked.
  using Canonical = std::function<std::string_view()>;

  // Requires: source outlives the admitter.
  explicit Admitter(const json::Value& source);
  // An admitter over a source whose canonical JSON the caller provides.
  // Requires: canonical() gives atom::canonicalize(source); the source and
  // that text outlive the admitter.
  Admitter(const json::Value& source, Canonical canonical);
  Admitter(const Admitter&) = delete;
  Admitter& operator=(const Admitter&) = delete;

  // Returns the first test the candidate fails, or nothing when it passes.
  [[nodiscard]] std::optional<Refusal> check(const Encoded& candidate, const ReEncode& reencode,
                                             bool reencode_check) const;
  // Returns the admission record of a candidate that passed check() with a
  // wire of wire_len bytes. The engine asks for it once the decoded values
  // are gone, so writing the canonical JSON never adds to their memory.
  [[nodiscard]] Admission admission(std::uint64_t wire_len) const;
  // check() and admission() in one.
  [[nodiscard]] std::variant<Admission, Refusal> admit(const Encoded& candidate, const ReEncode& reencode,
                                                       bool reencode_check) const;

 private:
  const Clmh& source_clmh() const;

  const json::Value& source_;
  mutable std::optional<Clmh> clmh_;
  Canonical canonical_;
};

}  // namespace admit
}  // namespace hv
