// HVDOC documents: a JSON object whose members are written one entry each,
// literally as compact JSON or, where that costs fewer tokens, as an embedded
// HVNEST or HVNORM table of rows built from the member. The engine's "doc"
// transform and the fourth decoder of verification.
//
//   HVDOC <n>                                   the number of entries
//   L\t"key"\t<compact JSON>                    a literal entry
//   T\t"key"\t<mode>\t<"key column">\t<k>       a table entry, followed by its k table lines
// Modes: "a" an array of objects (the rows are its elements), "o" an object
// of objects (each value a row, its key under the key column), "v" any
// other object of more than 7 members (key/value rows). The key column field
// is empty but in mode "o". Lines end in "\n", the last one without.
//
// Values returned are the caller's. The functions and the transform hold no
// state: any number of threads may call them at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codecs/rows.h"
#include "core/tokens.h"
#include "core/transform.h"
#include "json/value.h"

namespace hv {
namespace doc {

inline constexpr std::string_view magic = "HVDOC";

// The rows of an object's members (shared with HVNORM, see rows.h).
using rows::tablify;

// Returns the object an HVDOC text stands for, or nothing when the text is
// not valid, would decode past the decode budget of its size, or deeper than
// the JSON reader's nesting limit.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text);

// Returns the HVDOC text of a non-empty object, each member a table entry
// where the counter finds its table cheaper than its JSON (see Doc), or
// nothing when no member gets a table. The text is not checked against the
// value.
[[nodiscard]] std::optional<std::string> encode(const json::Value& v, const TokenCounter& counter);

// Returns whether decode(text) returns v for a text that encode() wrote:
// members are compared in turn with v's as they are read, so that no more
// than one decoded member is alive at a time. A text listing the members in
// another order or a key twice is not taken for v.
[[nodiscard]] bool decodes_to(std::string_view text, const json::Value& v);

}  // namespace doc

// The "doc" transform: an HVDOC text with at least one table entry, offered
// only when it decodes back to the same object. The counter decides which
// table a member gets and whether it gets one.
class Doc final : public Transform {
 public:
  std::string_view id() const override { return "doc"; }
  std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter& counter) const override;
  // The same text, read back member by member against v.
  std::optional<Encoded> try_encode_checked(const json::Value& v, const TokenCounter& counter) const override;
  bool trusted() const override { return true; }
};

}  // namespace hv
