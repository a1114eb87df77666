// The price rule: whether replacing a text by another saves money, and how
// much. The engine's price test, the query-aware split and the request
// rewrite all apply it, so that equal inputs give bit-identical savings.
//
// Results are plain values; inputs are only read during the call. Safe from any
// number of threads at once, with a counter that allows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/tokens.h"

namespace hv {

// Why a replacement saves nothing; the values are the detail codes of the
// engine's "no saving" keep reason.
enum class NoSaving : std::uint8_t {
  frozen = 0,         // under cache pricing, writing the shorter text costs at least what it saves
  notworth = 1,       // the replacement is not smaller than the text
  unknown_model = 2,  // the model has no row in the rate table
};

namespace pricing {

// A saving in US dollars (always positive), or why there is none.
using Priced = std::variant<double, NoSaving>;

// The engine's pricing inputs.
struct Inputs {
  const TokenCounter& counter;
  std::string_view model;
  std::uint32_t reads;  // times the shortened prefix is read from the cache
  bool input_rate;      // price at the plain input rate; else cache pricing
};

// Returns the size of a text for pricing: its token count when the counter
// is native, else a quarter of its byte length.
[[nodiscard]] double cost(const TokenCounter& counter, bool native, std::string_view text);

// Returns what replacing `before` by `after` saves, or why it saves nothing
// (an unknown model first, then a replacement that is not smaller). A native
// counter counts `after` only until it reaches the size of `before`.
[[nodiscard]] Priced priced(const Inputs& in, std::string_view before, std::string_view after);

// Returns priced() of texts of the given sizes, as cost() gives them.
[[nodiscard]] Priced priced_sizes(const Inputs& in, double before, double after);

// Returns the saving of priced(), or nothing where priced() gives a reason.
[[nodiscard]] std::optional<double> saving_usd(const Inputs& in, std::string_view before, std::string_view after);

}  // namespace pricing
}  // namespace hv
