#include "engine/pricing.h"

#include "ledger/rates.h"

namespace hv::pricing {

double cost(const TokenCounter& counter, bool native, std::string_view text) {
  if (native) return static_cast<double>(counter.count(text));
  return static_cast<double>(text.size()) * 0.25;
}

namespace {

// Every operation below is a separate double operation in the written
// order and grouping (the build forbids contraction into fused multiply-add),
// so that every caller gets the same bits for the same inputs.
Priced price(const Rates& rates, const Inputs& in, double b, double a) {
  if (a >= b) return NoSaving::notworth;
  if (in.input_rate) return ((b - a) * rates.input) / 1'000'000.0;
  const double saved = static_cast<double>(in.reads) * (((b - a) * rates.cache_read) / 1'000'000.0);
  const double write = (a * rates.cache_write_5m) / 1'000'000.0;
  if (write >= saved) return NoSaving::frozen;
  return saved - write;
}

}  // namespace

Priced priced_sizes(const Inputs& in, double before, double after) {
  const std::optional<Rates> rates = ledger::rates_for(in.model);
  if (!rates) return NoSaving::unknown_model;
  return price(*rates, in, before, after);
}

Priced priced(const Inputs& in, std::string_view before, std::string_view after) {
  const std::optional<Rates> rates = ledger::rates_for(in.model);
  if (!rates) return NoSaving::unknown_model;  // before any counting: the texts cannot change it
  const bool native = in.counter.native();
  if (!native) return price(*rates, in, cost(in.counter, false, before), cost(in.counter, false, after));
  // A replacement of at least the size of `before` saves nothing, so its
  // count is needed only below that size.
  const std::size_t b = in.counter.count(before);
  if (b == 0) return NoSaving::notworth;
  const std::optional<std::size_t> a = in.counter.count_until_above(after, b - 1);
  if (!a) return NoSaving::notworth;
  return price(*rates, in, static_cast<double>(b), static_cast<double>(*a));
}

std::optional<double> saving_usd(const Inputs& in, std::string_view before, std::string_view after) {
  const Priced p = priced(in, before, after);
  if (const double* usd = std::get_if<double>(&p)) return *usd;
  return std::nullopt;
}

}  // namespace hv::pricing
