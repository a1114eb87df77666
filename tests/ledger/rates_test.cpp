/*
 * Checks that rates_for returns the five per-model rates for each name in its table and nothing
 * for any other string. A name matches only if it is byte-for-byte exact.
 */
#include "ledger/rates.h"

#include <gtest/gtest.h>

namespace {

TEST(Rates, KnowsExactlyTheTableNames) {
  const struct {
    const char* model;
    hv::Rates rates;
  } rows[] = {
      {"claude-fable-5", {10, 50, 1.0, 12.5, 20}},     {"claude-mythos-5", {10, 50, 1.0, 12.5, 20}},
      {"claude-opus-4-8", {5, 25, 0.5, 6.25, 10}},     {"claude-sonnet-5", {2, 10, 0.2, 2.5, 4}},
      {"claude-sonnet-4-6", {3, 15, 0.3, 3.75, 6}},    {"claude-sonnet-4-5", {3, 15, 0.3, 3.75, 6}},
      {"claude-haiku-4-5", {1, 5, 0.1, 1.25, 2}},
  };
  for (const auto& row : rows) {
    const auto r = hv::ledger::rates_for(row.model);
    ASSERT_TRUE(r) << row.model;
    EXPECT_EQ(r->input, row.rates.input) << row.model;
    EXPECT_EQ(r->output, row.rates.output) << row.model;
    EXPECT_EQ(r->cache_read, row.rates.cache_read) << row.model;
    EXPECT_EQ(r->cache_write_5m, row.rates.cache_write_5m) << row.model;
    EXPECT_EQ(r->cache_write_1h, row.rates.cache_write_1h) << row.model;
  }
  // Wrong case, an added space or newline, a shorter prefix and the empty string all find no
  // rates.
  for (const char* other : {"Claude-sonnet-4-5", "claude-sonnet-4-5 ", "claude-sonnet-4", "", " claude-haiku-4-5",
                            "claude-sonnet-4-5\n"}) {
    EXPECT_EQ(hv::ledger::rates_for(other), std::nullopt) << '"' << other << '"';
  }
  using namespace std::string_view_literals;
  // The trailing NUL is part of the string_view's length, so the name is compared over its full
  // size, not as a C string.
  EXPECT_EQ(hv::ledger::rates_for("claude-sonnet-4-5\0"sv), std::nullopt);
}

}  // namespace
