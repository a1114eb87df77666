#include "ledger/rates.h"

namespace hv::ledger {
namespace {

struct Row {
  std::string_view model;
  Rates rates;
};

// 0.1, 0.2 and 0.3 are the nearest doubles to those decimals; every other
// price is exact.
constexpr Row table[] = {
    {"claude-fable-5", {10, 50, 1.0, 12.5, 20}},
    {"claude-mythos-5", {10, 50, 1.0, 12.5, 20}},
    {"claude-opus-4-8", {5, 25, 0.5, 6.25, 10}},
    {"claude-sonnet-5", {2, 10, 0.2, 2.5, 4}},
    {"claude-sonnet-4-6", {3, 15, 0.3, 3.75, 6}},
    {"claude-sonnet-4-5", {3, 15, 0.3, 3.75, 6}},
    {"claude-haiku-4-5", {1, 5, 0.1, 1.25, 2}},
};

}  // namespace

std::optional<Rates> rates_for(std::string_view model) noexcept {
  for (const Row& row : table) {
    if (row.model == model) return row.rates;
  }
  return std::nullopt;
}

}  // namespace hv::ledger
