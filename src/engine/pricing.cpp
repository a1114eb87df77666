#include "engine/pricing.h"

#include "ledger/rates.h"

namespace hv::pricing {

double cost(const TokenCounter& counter, bool native, std::string_view text) {
  if (native) return static_cast<double>(counter.count(text));
  return static_cast<double>(text.size()) * 0.25;
}

// Every operation below is a separate double operation in the written
// order and grouping (the build forbids contraction into fused multiply-add),
// so that every caller gets the same bits for the same inputs.
Priced priced(const Inputs& in, std::string_view before, std::string_view after) {
  const std::optional<Rates> rates = ledger::rates_for(in.model);
  if (!rates) return NoSaving::unknown_model;  // before any counting: the texts cannot change it
  const bool native = in.counter.native();
  const double b = cost(in.counter, native, before);
  const double a = cost(in.counter, native, after);
  if (a >= b) return NoSaving::notworth;
  if (in.input_rate) return ((b - a) * rates->input) / 1'000'000.0;
  const double saved = static_cast<double>(in.reads) * (((b - a) * rates->cache_read) / 1'000'000.0);
  const double write = (a * rates->cache_write_5m) / 1'000'000.0;
  if (write >= saved) return NoSaving::frozen;
  return saved - write;
}

std::optional<double> saving_usd(const Inputs& in, std::string_view before, std::string_view after) {
  const Priced p = priced(in, before, after);
  if (const double* usd = std::get_if<double>(&p)) return *usd;
  return std::nullopt;
}

}  // namespace hv::pricing
