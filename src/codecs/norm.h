// HVNORM normalised records: an array of records with an identifying pivot
// key, whose big inner objects and arrays of objects move out into side
// tables keyed by the pivot value. Main and side tables are HVNEST tables.
// The engine's "norm" transform, HVDOC's second table encoder, and the fifth
// decoder of verification.
//
//   HVNORM\t"pivot"\t<S>                          S side tables follow the main one
//   @main\t<L>                                    then L lines: the main records' HVNEST table
//   @side\t"field"\t<kind>\t"fk"\t<Lf>            S times, each followed by Lf lines: an HVNEST
//                                                 table of the field's rows, each row carrying
//                                                 the record's pivot value under "fk"
// Kind "a": the rows are the elements of an array of objects; kind "m": the
// key/value rows of an object of 4 or more members. Lines end in "\n", the
// last one without.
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
namespace norm {

inline constexpr std::string_view magic = "HVNORM";

// Returns the HVNORM text of at least two records that share a pivot key and
// hold at least one side field, or nothing. Each table is one that
// Nested::try_encode would offer (none of whose decisions reads the counter).
// The whole text is not checked against the records.
[[nodiscard]] std::optional<std::string> encode_with_counter(const json::Array& records,
                                                             const TokenCounter& counter);

// Returns the array of records an HVNORM text stands for, or nothing when the
// text is not valid, would decode past the decode budget of its size, or
// deeper than the JSON reader's nesting limit.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text);

namespace detail {
// decode() for a table embedded in HVDOC: charged to the embedding wire's
// budget, the result opening at most `levels` levels.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text, codecs::DecodeBudget& budget, int levels);
}  // namespace detail

}  // namespace norm

// The "norm" transform: an HVNORM text, offered only when it decodes back to
// the same array.
class Normalize final : public Transform {
 public:
  std::string_view id() const override { return "norm"; }
  // No decision of HVNORM reads the counter.
  std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter& counter) const override;
  bool trusted() const override { return true; }
};

}  // namespace hv
