// HVCOL tables: a JSON array of flat records (same keys, scalar values)
// written column by column. The engine's first built-in transform; the
// query-aware split writes its kept rows with it; verification reads it
// first.
//
//   HVCOL <R>                          row count
//   <C>\t"key"\t...                    column count, keys as compact literals
//   <codec header>                     C lines, one per column (see column.h)
//   <cell>\t<cell>...                  R lines, cells of the non-const columns
// Lines end in "\n", the last one without. Keys are sorted by their bytes.
//
// Texts and values returned are the caller's. The functions and the transform
// hold no state: any number of threads may call them at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/tokens.h"
#include "core/transform.h"
#include "json/value.h"

namespace hv {
namespace columnar {

inline constexpr std::string_view magic = "HVCOL";

// Returns the HVCOL text of an array of at least two flat records that all
// have the keys of the first, or nothing when the value is not one.
[[nodiscard]] std::optional<std::string> encode(const json::Value& v);

// Returns the array of records an HVCOL text stands for, or nothing when the
// text is not a valid table.
[[nodiscard]] std::optional<json::Value> decode(std::string_view text);

// Hands the records of an HVCOL text to `row` one at a time, in order, as
// decode reads them, and returns whether the text is a valid table: the
// records decode(text) returns, without holding more than one of them. On a
// false return `row` may have seen some rows of the text.
[[nodiscard]] bool for_each_record(std::string_view text, void (*row)(void* context, const json::Value& record),
                                   void* context);

// Returns whether decode(text) returns v (equal as json::Value's == says),
// comparing each row as it is read, so that no more than one decoded row is
// alive at a time.
[[nodiscard]] bool decodes_to(std::string_view text, const json::Value& v);

}  // namespace columnar

// The "columnar" transform: HVCOL with each column written as raw strings
// or compact JSON.
class Columnar final : public Transform {
 public:
  std::string_view id() const override { return "columnar"; }
  // Returns the table and the value it decodes back to, or nothing when the
  // value is not an array of flat records or the table does not decode. The
  // quick codec choice never counts.
  std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter& counter) const override;
  // The same table, read back row by row against v.
  std::optional<Encoded> try_encode_checked(const json::Value& v, const TokenCounter& counter) const override;
  bool trusted() const override { return true; }
};

}  // namespace hv
