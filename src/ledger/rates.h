// The rate table: what each known model charges per million tokens. The
// engine's price rule (engine/pricing) reads it, and only names it knows can
// be chosen as the engine's model.
//
// Rates are copies from a constant table: safe from any number of threads.
#pragma once

#include <optional>
#include <string_view>

namespace hv {

// Prices of one model in US dollars per million tokens.
struct Rates {
  double input;           // plain input tokens
  double output;          // output tokens
  double cache_read;      // input tokens read from the prompt cache
  double cache_write_5m;  // input tokens written to the cache with a 5-minute lifetime
  double cache_write_1h;  // input tokens written to the cache with a 1-hour lifetime
};

namespace ledger {

// Returns the rates of the model whose name equals `model` byte for byte
// (no case folding, trimming or prefix matching), or nothing.
[[nodiscard]] std::optional<Rates> rates_for(std::string_view model) noexcept;

}  // namespace ledger
}  // namespace hv
