#include <gtest/gtest.h>

#include "support/support.h"

#include <memory>
#include <string>

#include "engine/optimizer.h"
#include "offload/content_table.h"
#include "offload/marker.h"
#include "offload/store.h"

using namespace hv;

namespace {

// A transform that offers a fixed wire decoding to the block itself.
class FixedWire final : public Transform {
 public:
  FixedWire(std::string wire, std::string block) : wire_(std::move(wire)), block_(std::move(block)) {}
  std::string_view id() const override { return "doc"; }
  std::optional<Encoded> try_encode(const json::Value&, const TokenCounter&) const override {
    return Encoded{wire_, test::parse(block_)};
  }
  bool trusted() const override { return true; }

 private:
  std::string wire_, block_;
};

// Counts as the engine's cl100k_base counter does, under a type of its own:
// the offload rule then counts the ranked stub itself rather than first
// taking the floor of any column order.
class SameTokens final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return inner_.count(text); }
  std::optional<std::size_t> count_until_above(std::string_view text, std::size_t ceiling) const override {
    return inner_.count_until_above(text, ceiling);
  }
  bool native() const override { return true; }

 private:
  Tiktoken inner_;
};

// Records whose columns tie on their counts (their order then comes from
// their distinct cells) and whose cells meet tabs and line feeds in many
// ways; a last element that is no record keeps the built-in transforms out.
std::string shaped_records(int n) {
  const char* const states[] = {"running", "exited (0)", "it's ok", "50%", "caf\xC3\xA9 x"};
  std::string s = "[";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string(R"({"cmd":"/usr/bin/x --flag=)") + std::to_string(i % 7) +
         R"(","id":)" + std::to_string(1000 + i) + R"(,"name":"return-)" + std::to_string(i) + R"(","state":")" +
         states[i % 5] + R"(","ok":)" + (i % 3 ? "true" : "false") + "}";
  return s + ",null]";
}

std::string plain_records(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"service-)" +
         std::to_string(i) + R"(","state":"running"})";
  return s + ",null]";
}

// Compresses the block with a transform offering `wire` under the
// cl100k_base counter and under SameTokens, expects the same outcome from
// both, and returns whether it was an offload.
bool same_outcome_either_way(const std::string& wire, const std::string& block) {
  const auto outcome = [&](CounterHandle counter) {
    Optimizer e = Optimizer::make_default(std::move(counter), std::make_shared<Store>());
    e.set_offload_mode(OffloadMode::automatic);
    e.with_transform(std::make_unique<FixedWire>(wire, block));
    return e.compress_block(block);
  };
  const Outcome floored = outcome(std::make_shared<Tiktoken>());
  const Outcome ranked = outcome(std::make_shared<SameTokens>());
  EXPECT_EQ(floored.offloaded() != nullptr, ranked.offloaded() != nullptr);
  if (floored.offloaded() && ranked.offloaded()) {
    EXPECT_EQ(floored.offloaded()->stub, ranked.offloaded()->stub);
  } else if (floored.compressed() && ranked.compressed()) {
    EXPECT_EQ(floored.compressed()->wire, ranked.compressed()->wire);
  } else {
    ADD_FAILURE() << "different kinds of outcome";
  }
  return floored.offloaded() != nullptr;
}

// Around the cost at which a winner's wire gives way to the offload, the
// engine decides alike whether or not its counter lets it take the floor of
// the stub's count over column orders before ranking the columns: the same
// outcomes, and both kinds of them met.
TEST(OffloadRule, FloorAgreesWithTheRankedStubNearTheBoundary) {
  const Tiktoken cl100k;
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  for (const std::string& block : {shaped_records(150), plain_records(300), shaped_records(40)}) {
    const std::optional<std::string> preview = offload::covering_preview(block);
    ASSERT_TRUE(preview);
    const double limit = 0.45 * static_cast<double>(cl100k.count(block)) +
                         static_cast<double>(cl100k.count(*preview + "\n" + marker));
    bool met[2] = {false, false};
    for (auto k = static_cast<std::size_t>(limit) - 3; k <= static_cast<std::size_t>(limit) + 3; ++k) {
      std::string wire;
      for (std::size_t i = 0; i < k; ++i) wire += " w";
      ASSERT_EQ(cl100k.count(wire), k);
      SCOPED_TRACE(testing::Message() << block.size() << " bytes, wire " << k << ", limit " << limit);
      met[same_outcome_either_way(wire, block)] = true;
    }
    EXPECT_TRUE(met[0] && met[1]);
  }
}

// A block large enough that the engine takes the floor of the stub's count
// before freeing the block's tree, without building the table, decides as
// the ranked stub does: well inside the block's share, and either side of
// the boundary.
TEST(OffloadRule, LargeBlockFloorTakenBeforeTheTreeIsFreedAgreesWithTheRankedStub) {
  const Tiktoken cl100k;
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  const std::string block = plain_records(80000);
  ASSERT_GE(block.size(), std::size_t(4) << 20);
  const std::optional<std::string> preview = offload::covering_preview(block);
  ASSERT_TRUE(preview);
  const double share = 0.45 * static_cast<double>(cl100k.count(block));
  const double limit = share + static_cast<double>(cl100k.count(*preview + "\n" + marker));
  bool met[2] = {false, false};
  for (const auto k : {static_cast<std::size_t>(share) + 10, static_cast<std::size_t>(limit) - 1,
                       static_cast<std::size_t>(limit) + 2}) {
    std::string wire;
    for (std::size_t i = 0; i < k; ++i) wire += " w";
    SCOPED_TRACE(testing::Message() << "wire " << k << ", limit " << limit);
    met[same_outcome_either_way(wire, block)] = true;
  }
  EXPECT_TRUE(met[0] && met[1]);
}

}  // namespace
