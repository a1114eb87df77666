#include "engine/pricing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hv::NoSaving;
using hv::pricing::Inputs;
using hv::pricing::priced;
using hv::pricing::saving_usd;

// A native counter whose token count is the byte length, so that a text of
// n bytes is n tokens.
class LengthTokens final : public hv::TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return text.size(); }
  bool native() const override { return true; }
};

const LengthTokens tokens;
const hv::ByteCounter bytes;

std::string text(std::size_t n) { return std::string(n, 'x'); }

template <class T>
bool holds(const hv::pricing::Priced& p, T want) {
  const T* got = std::get_if<T>(&p);
  return got != nullptr && *got == want;
}

TEST(Pricing, SavesAtTheInputRate) {
  const Inputs in{tokens, "claude-sonnet-4-5", 1, true};
  EXPECT_TRUE(holds(priced(in, text(1000), text(400)), 0.0018));
  // Bytes count a quarter each: (1000 - 250) * 3 / 1e6.
  EXPECT_TRUE(holds(priced({bytes, "claude-sonnet-4-5", 1, true}, text(4000), text(1000)), 0.00225));
  // The grouping decides the last bit: (14 * 3) / 1e6, not 14 * (3 / 1e6).
  EXPECT_TRUE(holds(priced(in, text(14), text(0)), 4.2e-05));
  // One token less saves one token.
  EXPECT_TRUE(holds(priced(in, text(500), text(499)), 3e-06));
  EXPECT_EQ(saving_usd(in, text(1000), text(400)), 0.0018);
}

TEST(Pricing, RefusesWhatSavesNothing) {
  const Inputs in{tokens, "claude-sonnet-4-5", 1, true};
  EXPECT_TRUE(holds(priced(in, text(500), text(500)), NoSaving::notworth));
  EXPECT_TRUE(holds(priced(in, text(500), text(501)), NoSaving::notworth));
  EXPECT_TRUE(holds(priced(in, "", ""), NoSaving::notworth));
  EXPECT_EQ(saving_usd(in, text(500), text(501)), std::nullopt);
  // An unknown model refuses every pair, larger replacements included.
  const Inputs unknown{tokens, "claude-sonnet-4", 1, true};
  EXPECT_TRUE(holds(priced(unknown, text(1000), text(400)), NoSaving::unknown_model));
  EXPECT_TRUE(holds(priced(unknown, text(400), text(1000)), NoSaving::unknown_model));
  EXPECT_EQ(saving_usd(unknown, text(1000), text(400)), std::nullopt);
}

TEST(Pricing, CachePricingWeighsReadsAgainstTheWrite) {
  // 0.00018 saved on one read, 0.0015 to write: frozen.
  EXPECT_TRUE(holds(priced({tokens, "claude-sonnet-4-5", 1, false}, text(1000), text(400)), NoSaving::frozen));
  // 0.01485 saved on five reads, 0.000375 to write.
  const Inputs five{tokens, "claude-sonnet-4-5", 5, false};
  EXPECT_TRUE(holds(priced(five, text(10000), text(100)), 0.014475));
  EXPECT_EQ(saving_usd(five, text(10000), text(100)), 0.014475);
  // reads * (((b - a) * rate) / 1e6) - (a * write) / 1e6, in that grouping:
  // (3 * 19 * 0.3) / 1e6 - ... would come out lower.
  EXPECT_TRUE(holds(priced({tokens, "claude-sonnet-4-5", 3, false}, text(22), text(3)), 5.850000000000002e-06));
  // A write that costs exactly what the reads save is frozen too.
  EXPECT_TRUE(holds(priced({tokens, "claude-sonnet-4-5", 0, false}, text(10), text(0)), NoSaving::frozen));
}

}  // namespace
