// HVNEST nested records: an array of JSON objects flattened into dotted
// paths. A path whose value is the same in every record is written once; every
// other path is a column with one tab-separated line per record. The engine's
// "nested" transform; also the table layer of HVNORM, HVDOC and HVLOCK, and
// the third decoder of verification.
//
//   HVNEST <R> <C> <V>           records, constant paths, varying paths
//   "path"\t<compact JSON>       C lines, one per constant path
//   "path"\t"path"...            the V varying paths (an empty line when V = 0)
//   sjs...                       a type code per varying path: s raw string, j compact JSON
//   <cell>\t<cell>...            R lines; an empty j cell means the record lacks the path
// Lines end in "\n", the last one without (it may be empty). A text of C
// constants and R records is always 3 + C + R lines, which is how the formats
// that embed it count it.
//
// Texts and values returned are the caller's; a budget passed in belongs to
// its call. The functions and the transform hold no state: any number of
// threads may call them at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "core/tokens.h"
#include "core/transform.h"
#include "json/value.h"

namespace hv {
namespace nested {

inline constexpr std::string_view magic = "HVNEST";

// Returns whether v is flattened into paths: an object with at least one
// member, no key holding ".", and every non-empty object among its member
// values flattenable too. A "." in any key below makes the whole value a leaf.
[[nodiscard]] bool flattenable(const json::Value& v) noexcept;

// Returns the HVNEST text of an array of at least two objects, or nothing
// when the value is no such array, a top-level key holds ".", every record is
// empty, or the table would be mostly empty cells (see nested.cpp). The text
// is not checked against the value.
[[nodiscard]] std::optional<std::string> encode(const json::Value& v);

// Returns the array of records an HVNEST text stands for, or nothing when the
// text is not a valid table or would decode to more than the decode budget
// of its size, or to a value deeper than the JSON reader's nesting limit.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text);

// Returns whether decode(text) returns v (equal as json::Value's == says),
// comparing each record as it is read, so that no more than one decoded
// record is alive at a time.
[[nodiscard]] bool decodes_to(std::string_view text, const json::Value& v);

namespace detail {
// decode() for a table embedded in another format: output is charged to the
// embedding wire's budget, and the result array opens at most `levels`
// arrays and objects along any path (the embedder's own levels taken off).
[[nodiscard]] std::optional<json::Value> decode(std::string_view text, codecs::DecodeBudget& budget, int levels);
// decodes_to() for an embedded table, charged and limited as decode() is.
[[nodiscard]] bool decodes_to(std::string_view text, const json::Value& v, codecs::DecodeBudget& budget, int levels);
}  // namespace detail

}  // namespace nested

// The "nested" transform: an HVNEST table, offered only when it decodes back
// to the same value.
class Nested final : public Transform {
 public:
  std::string_view id() const override { return "nested"; }
  // No decision of the table reads the counter.
  std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter& counter) const override;
  // The same table, read back record by record against v.
  std::optional<Encoded> try_encode_checked(const json::Value& v, const TokenCounter& counter) const override;
  bool trusted() const override { return true; }
};

}  // namespace hv
