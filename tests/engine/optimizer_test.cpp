#include <gtest/gtest.h>

#include "support/support.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/certificate.h"
#include "engine/optimizer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "offload/content_table.h"
#include "offload/marker.h"

using namespace hv;

namespace {

using test::parse;

// A transform that offers a fixed wire decoding to a fixed value.
class StubTransform final : public Transform {
 public:
  StubTransform(std::string_view id, std::string wire, std::string decoded, bool trusted = true)
      : id_(id), wire_(std::move(wire)), decoded_(std::move(decoded)), trusted_(trusted) {}
  std::string_view id() const override { return id_; }
  std::optional<Encoded> try_encode(const json::Value&, const TokenCounter&) const override { return Encoded{wire_, parse(decoded_)}; }
  bool trusted() const override { return trusted_; }

 private:
  std::string_view id_;
  std::string wire_, decoded_;
  bool trusted_;
};

// A store that takes every text above the floor and may refuse to cover it.
class StubStore final : public OffloadStore {
 public:
  explicit StubStore(bool covers) : covers_(covers) {}
  std::optional<Offloaded> prospective(const offload::Block& block) const override {
    if (block.text().size() < offload_floor) return std::nullopt;
    const std::string marker = offload::marker_for("0123456789abcdef");
    return Offloaded{"[stub]\n" + marker, marker};
  }
  bool put(const offload::Block&, std::string_view) const override { return true; }
  std::optional<std::string> resolve(std::string_view) const override { return std::nullopt; }
  bool covers(std::string_view, std::string_view) const override { return covers_; }
  std::optional<StubLength> prospective_stub_len(std::string_view) const override { return std::nullopt; }

 private:
  bool covers_;
};

class StubProposer final : public TextProposer {
 public:
  StubProposer(std::string_view id, std::string encoded, std::string decoded)
      : id_(id), encoded_(std::move(encoded)), decoded_(std::move(decoded)) {}
  std::string_view id() const override { return id_; }
  std::optional<std::string> encode(std::string_view) const override { return encoded_; }
  std::optional<std::string> decode(std::string_view) const override { return decoded_; }

 private:
  std::string_view id_;
  std::string encoded_, decoded_;
};

// An object block that no built-in transform applies to, with `pad` bytes
// of string content.
std::string object_block(std::size_t pad) { return R"({"k":")" + std::string(pad, 'v') + R"(","n":1})"; }

KeepReason reason_of(const Outcome& o) {
  EXPECT_TRUE(o.verbatim());
  return o.verbatim() ? o.verbatim()->reason : KeepReason{};
}

TEST(Optimizer, DuplicateKeysStayVerbatimWhateverTheMode) {
  for (const OffloadMode mode : {OffloadMode::off, OffloadMode::automatic, OffloadMode::always}) {
    Optimizer e = Optimizer::make_default();
    e.set_offload_mode(mode);
    const std::string block = R"({"a":1,"a":2,"pad":")" + std::string(2000, 'x') + "\"}";
    EXPECT_EQ(reason_of(e.compress_block(block)).code(), KeepReason::Code::duplicate_keys);
  }
}

TEST(Optimizer, EqualCostsGoToTheIdThatSortsFirst) {
  const std::string block = object_block(400);
  const std::string decoded = block;
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::off);
  e.with_transform(std::make_unique<StubTransform>("nested", "W1", decoded));
  e.with_transform(std::make_unique<StubTransform>("doc", "W2", decoded));
  e.with_transform(std::make_unique<StubTransform>("norm", "W3", decoded));
  const Outcome o = e.compress_block(block);
  ASSERT_TRUE(o.compressed());
  EXPECT_EQ(o.compressed()->transform, "doc");
  EXPECT_EQ(o.compressed()->wire, "W2");

  // A cheaper wire wins whatever its id; on equal cost and id, the shorter.
  Optimizer f = Optimizer::make_default();
  f.set_offload_mode(OffloadMode::off);
  f.with_transform(std::make_unique<StubTransform>("doc", "WIRE-LONG", decoded));
  f.with_transform(std::make_unique<StubTransform>("norm", "W", decoded));
  EXPECT_EQ(f.compress_block(block).compressed()->transform, "norm");
}

TEST(Optimizer, FirstRecordedRefusalIsTheReason) {
  const std::string block = object_block(400);
  // Refused by the witness test: same atoms, different structure.
  const std::string reshaped = R"({"k":[")" + std::string(400, 'v') + R"("],"n":1})";
  // Vetoed by the detector gate: a path:line claim the block never makes.
  const std::string claim_wire = "src/x.rs:9:y";
  const struct {
    OffloadMode mode;
    KeepReason want;
  } cases[] = {
      {OffloadMode::off, {KeepReason::Refused{admit::Refusal::witness, "nested"}}},
      // Below the floor: nothing offloaded.
      {OffloadMode::automatic, {KeepReason::Refused{admit::Refusal::witness, "nested"}}},
  };
  for (const auto& c : cases) {
    Optimizer e = Optimizer::make_default();
    e.set_offload_mode(c.mode);
    e.with_transform(std::make_unique<StubTransform>("nested", "W", reshaped));
    e.with_transform(std::make_unique<StubTransform>("doc", claim_wire, block));
    EXPECT_EQ(reason_of(e.compress_block(block)), c.want);
  }
  // Veto first, refusal second: the veto is the reason.
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::off);
  e.with_transform(std::make_unique<StubTransform>("doc", claim_wire, block));
  e.with_transform(std::make_unique<StubTransform>("nested", "W", reshaped));
  EXPECT_EQ(reason_of(e.compress_block(block)).code(), KeepReason::Code::detector);

  // An untrusted transform is re-encoded: a different wire the second time
  // is refused with detail 2; a trusted one is not re-encoded.
  class Drifting final : public Transform {
   public:
    explicit Drifting(bool trusted) : trusted_(trusted) {}
    std::string_view id() const override { return "doc"; }
    std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter&) const override {
      return Encoded{"W" + std::to_string(calls_++), v};
    }
    bool trusted() const override { return trusted_; }

   private:
    bool trusted_;
    mutable int calls_ = 0;
  };
  for (const bool trusted : {false, true}) {
    Optimizer u = Optimizer::make_default();
    u.set_offload_mode(OffloadMode::off);
    u.with_transform(std::make_unique<Drifting>(trusted));
    const Outcome o = u.compress_block(block);
    if (trusted) {
      EXPECT_TRUE(o.compressed());
    } else {
      EXPECT_EQ(reason_of(o), (KeepReason{KeepReason::Refused{admit::Refusal::idempotency, "doc"}}));
    }
  }
}

// The detector gate runs on the candidates in rank order once all are
// encoded: a vetoed cheaper candidate gives way to the next one, whose wire
// and admission record are those it had in the loop.
TEST(Optimizer, VetoedCandidateGivesWayToTheNextInRank) {
  const std::string block = object_block(400);
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::off);
  e.with_transform(std::make_unique<StubTransform>("nested", "src/x.rs:9:y", block));  // cheapest, vetoed
  e.with_transform(std::make_unique<StubTransform>("norm", std::string(90, 'n'), block));
  e.with_transform(std::make_unique<StubTransform>("doc", std::string(60, 'd'), block));
  const Outcome o = e.compress_block(block);
  ASSERT_TRUE(o.compressed());
  EXPECT_EQ(o.compressed()->transform, "doc");
  EXPECT_EQ(o.compressed()->wire, std::string(60, 'd'));
  const Admission& a = o.compressed()->admission;
  EXPECT_EQ(a.canonical_len, certificate::canonical(block).size());
  EXPECT_EQ(a.wire_len, 60u);
}

// A transform whose every encoding is a new wire of the same length: the
// engine's premise that transforms are pure does not hold for it.
class Impure final : public Transform {
 public:
  Impure(std::string_view id, std::string decoded) : id_(id), decoded_(std::move(decoded)) {}
  std::string_view id() const override { return id_; }
  std::optional<Encoded> try_encode(const json::Value&, const TokenCounter&) const override {
    return Encoded{std::string(90, static_cast<char>('a' + calls_++ % 26)), parse(decoded_)};
  }
  bool trusted() const override { return true; }

 private:
  std::string_view id_;
  std::string decoded_;
  mutable int calls_ = 0;
};

// The gate vetoes the two cheapest candidates, whose wires were held: the
// next one in rank is encoded again and ships the wire it had in the loop.
// Encoding again must give that very wire; a transform that does not ends
// the process rather than ship a wire nobody checked.
TEST(Optimizer, CandidateBeyondTheHeldWiresIsEncodedAgain) {
  const std::string block = object_block(400);
  const auto engine = [&block](bool pure) {
    Optimizer e = Optimizer::make_default();
    e.set_offload_mode(OffloadMode::off);
    e.with_transform(std::make_unique<StubTransform>("nested", "src/x.rs:9:y", block));
    e.with_transform(std::make_unique<StubTransform>("norm", "src/xy.rs:19:y", block));
    if (pure)
      e.with_transform(std::make_unique<StubTransform>("doc", std::string(90, 'd'), block));
    else
      e.with_transform(std::make_unique<Impure>("doc", block));
    e.with_transform(std::make_unique<StubTransform>("columnar", std::string(120, 'c'), block));
    return e;
  };
  const Outcome o = engine(true).compress_block(block);
  ASSERT_TRUE(o.compressed());
  EXPECT_EQ(o.compressed()->transform, "doc");
  EXPECT_EQ(o.compressed()->wire, std::string(90, 'd'));
  EXPECT_EQ(o.compressed()->admission.wire_len, 90u);

  EXPECT_DEATH((void)engine(false).compress_block(block), "internal invariant failed.*released");
}

// A native counter whose token count is the byte length.
class LengthTokens final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return text.size(); }
  bool native() const override { return true; }
};

// Under a native counter a candidate that costs more than the best so far
// is counted only that far; when the gate vetoes the best, such candidates
// are priced and measured after all, and the outcome is the one a counter
// without ceilings (the byte counter) gives.
TEST(Optimizer, VetoedBestGivesWayUnderEitherCounter) {
  const std::string block = object_block(400);
  const std::string claim = "src/x.rs:9:y", other_claim = "src/xy.rs:19:y";
  const struct {
    std::vector<std::pair<std::string_view, std::string>> transforms;  // in order
    std::string_view want;                                             // transform, or "" for verbatim
  } cases[] = {
      {{{"nested", claim}, {"norm", std::string(90, 'n')}, {"doc", std::string(60, 'd')}}, "doc"},
      {{{"nested", claim}, {"norm", other_claim}, {"doc", std::string(90, 'd')}, {"columnar", std::string(120, 'c')}},
       "doc"},
      {{{"doc", std::string(60, 'd')}, {"nested", claim}}, "doc"},
      {{{"nested", claim}, {"norm", other_claim}}, ""},
      // The candidate after the vetoed best saves nothing once measured.
      {{{"nested", claim}, {"norm", std::string(block.size() + 5, 'w')}}, ""},
  };
  for (const auto& c : cases) {
    for (const bool native : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.want << (native ? " native" : " bytes"));
      const CounterHandle counter =
          native ? CounterHandle(std::make_shared<LengthTokens>()) : CounterHandle(std::make_shared<ByteCounter>());
      Optimizer e = Optimizer::make_default(counter, std::make_shared<Store>());
      e.set_offload_mode(OffloadMode::off);
      for (const auto& [id, wire] : c.transforms) e.with_transform(std::make_unique<StubTransform>(id, wire, block));
      const Outcome o = e.compress_block(block);
      if (c.want.empty()) {
        EXPECT_EQ(reason_of(o).code(), KeepReason::Code::detector);
        continue;
      }
      ASSERT_TRUE(o.compressed());
      EXPECT_EQ(o.compressed()->transform, c.want);
      EXPECT_EQ(o.compressed()->saving_usd, e.saving_usd(block, o.compressed()->wire));
    }
  }
}

TEST(Optimizer, PriceFailuresRecordNothing) {
  const std::string block = object_block(10);
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::off);
  e.with_transform(std::make_unique<StubTransform>("doc", std::string(block.size() + 5, 'w'), block));
  EXPECT_EQ(reason_of(e.compress_block(block)), KeepReason{});
}

// A JSON array of records that yields a content table.
std::string records(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"service-)" +
         std::to_string(i) + R"(","state":"running"})";
  return s + "]";
}

// A winner whose wire costs more than 0.45 of the block plus the stub that
// would replace it (strictly) is offloaded in automatic mode; the stub needs
// a content table, so a block without one ships its wire whatever it costs.
TEST(Optimizer, AutomaticOffloadWhenTheWireCostsTooMuch) {
  // An element that is no record keeps every built-in transform out.
  const std::string block = records(60).substr(0, records(60).size() - 1) + ",null]";
  const auto preview = offload::covering_preview(block);
  ASSERT_TRUE(preview);
  const std::string stub = *preview + "\n" + offload::marker_for("0000000000000000");
  const double limit = 0.45 * static_cast<double>(block.size()) + static_cast<double>(stub.size());
  const auto at = static_cast<std::size_t>(limit);
  const std::string untabled = object_block(2000);
  ASSERT_FALSE(offload::covering_preview(untabled));

  const struct {
    OffloadMode mode;
    const std::string& block;
    std::size_t wire_len;  // bytes, which the engine's byte counter counts
    bool offloaded;
  } cases[] = {
      {OffloadMode::automatic, block, at + 1, true},
      {OffloadMode::automatic, block, at, static_cast<double>(at) > limit},
      {OffloadMode::automatic, block, at - 1, false},
      {OffloadMode::automatic, untabled, 1500, false},
      {OffloadMode::off, block, at + 1, false},
      {OffloadMode::always, block, at - 1, true},
      {OffloadMode::always, untabled, 1500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.wire_len);
    ASSERT_LT(c.wire_len, c.block.size());
    Optimizer e = Optimizer::make_default();
    e.set_offload_mode(c.mode);
    e.with_transform(std::make_unique<StubTransform>("doc", std::string(c.wire_len, 'w'), c.block));
    const Outcome out = e.compress_block(c.block);
    if (c.offloaded) {
      ASSERT_TRUE(out.offloaded());
      if (&c.block == &block) {
        EXPECT_TRUE(out.offloaded()->stub.starts_with(*preview));
      }
    } else {
      ASSERT_TRUE(out.compressed());
      EXPECT_EQ(out.compressed()->wire.size(), c.wire_len);
    }
  }
}

TEST(Optimizer, AlwaysModeOffloadsWhenTheStubSaves) {
  const std::string block = records(60);
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::always);
  e.with_transform(std::make_unique<StubTransform>("doc", "tiny", block));
  EXPECT_TRUE(e.compress_block(block).offloaded());

  // A store whose stub is larger than the block: the wire ships inline.
  class BigStub final : public OffloadStore {
   public:
    std::optional<Offloaded> prospective(const offload::Block& block) const override {
      return Offloaded{std::string(block.text().size() + 10, 's'), offload::marker_for("0123456789abcdef")};
    }
    bool put(const offload::Block&, std::string_view) const override { return true; }
    std::optional<std::string> resolve(std::string_view) const override { return std::nullopt; }
    bool covers(std::string_view, std::string_view) const override { return true; }
    std::optional<StubLength> prospective_stub_len(std::string_view) const override { return std::nullopt; }
  };
  Optimizer f = Optimizer::make_default();
  f.set_offload_mode(OffloadMode::always);
  f.with_shared_store(std::make_shared<BigStub>());
  f.with_transform(std::make_unique<StubTransform>("doc", "tiny", block));
  const Outcome o = f.compress_block(block);
  ASSERT_TRUE(o.compressed());
  EXPECT_EQ(o.compressed()->wire, "tiny");
}

// The caller's offload check sees the priced stub before anything is
// stored. A declined offload comes back as the same outcome, marked as not
// stored, and the store holds nothing for it.
TEST(Optimizer, DeclinedOffloadIsNotStored) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "entry " + std::to_string(i) + " of a plain report\n";
  const Outcome plain = Optimizer::make_default().compress_block(text);
  ASSERT_TRUE(plain.offloaded());
  for (const bool use : {false, true}) {
    SCOPED_TRACE(use);
    Optimizer e = Optimizer::make_default();
    CallContext call(e);
    std::vector<std::string> asked;
    call.check_offloads([&](std::string_view stub) {
      asked.emplace_back(stub);
      return use;
    });
    const Outcome o = e.compress_block(text, call);
    ASSERT_TRUE(o.offloaded());
    EXPECT_EQ(asked, std::vector<std::string>{plain.offloaded()->stub});
    EXPECT_EQ(o.offloaded()->stub, plain.offloaded()->stub);
    EXPECT_EQ(o.offloaded()->marker, plain.offloaded()->marker);
    EXPECT_EQ(o.offloaded()->saving_usd, plain.offloaded()->saving_usd);
    EXPECT_EQ(o.offloaded()->stored, use);
    EXPECT_EQ(e.store()->resolve(o.offloaded()->marker).has_value(), use);
  }
}

TEST(Optimizer, TextWithoutWinnerIsOffered) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of some log output\n";
  ASSERT_GE(text.size(), offload_floor);
  Optimizer e = Optimizer::make_default();
  const Outcome o = e.compress_block(text);
  ASSERT_TRUE(o.offloaded());
  EXPECT_TRUE(o.offloaded()->stub.ends_with(o.offloaded()->marker));
  EXPECT_EQ(e.store()->resolve(o.offloaded()->marker), text);

  EXPECT_EQ(reason_of(e.compress_block("short text")), KeepReason{});

  Optimizer f = Optimizer::make_default();
  f.with_shared_store(std::make_shared<StubStore>(/*covers=*/false));
  EXPECT_EQ(reason_of(f.compress_block(text)).code(), KeepReason::Code::detector);
}

TEST(Optimizer, ProposersMustRoundTripAndTieBreakOnTheirText) {
  const std::string text = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
  Optimizer e = Optimizer::make_default();
  e.set_offload_mode(OffloadMode::off);
  std::string changed = text;
  changed[3] = 'X';
  e.with_text_proposer(std::make_unique<StubProposer>("custom", "B", changed));  // does not round-trip
  e.with_text_proposer(std::make_unique<StubProposer>("custom", "Z", text));
  e.with_text_proposer(std::make_unique<StubProposer>("custom", "Y", text));
  const Outcome o = e.compress_block(text);
  ASSERT_TRUE(o.compressed());
  EXPECT_EQ(o.compressed()->wire, "Y");
  EXPECT_EQ(o.compressed()->transform, "custom");
  EXPECT_EQ(o.compressed()->admission.canonical_len, text.size());

  e.set_proposers_enabled(false);
  EXPECT_TRUE(e.compress_block(text).verbatim());
}

TEST(Optimizer, ModelsAndPrices) {
  Optimizer e = Optimizer::make_default();
  EXPECT_EQ(e.model(), "claude-sonnet-4-5");
  e.set_model("claude-haiku-4-5");
  EXPECT_EQ(e.model(), "claude-haiku-4-5");
  e.set_model("Claude-haiku-4-5");
  EXPECT_EQ(e.model(), "claude-haiku-4-5");
  // Byte counter: 4000 bytes replaced by 1000 save (1000 - 250) x 1 / 1e6.
  Optimizer d = Optimizer::make_default();
  EXPECT_EQ(d.saving_usd(std::string(4000, 'a'), std::string(1000, 'b')), (1000.0 - 250.0) * 3 / 1000000.0);
  EXPECT_FALSE(d.saving_usd("abcd", "abcd"));
  Optimizer unknown(Pricing{"no-such-model", 1}, true);
  EXPECT_EQ(std::get<NoSaving>(unknown.priced("ab", "abcdef")), NoSaving::unknown_model);
}

TEST(Optimizer, CompressesTablesWithTheBuiltInTransform) {
  const std::string block = records(40);
  Optimizer e = Optimizer::make_default();
  CallContext call(e);
  const Outcome o = e.compress_block(block, call);
  ASSERT_TRUE(o.compressed());
  // Of the tables offered, HVNEST writes the constant state column once.
  EXPECT_EQ(o.compressed()->transform, "nested");
  EXPECT_TRUE(o.compressed()->wire.starts_with("HVNEST 40 1 2\n"));
  EXPECT_GT(o.compressed()->saving_usd, 0.0);
  // The certificate reuses the canonical text kept for the block (the
  // block itself when it is its own canonical JSON, as here), and any other
  // text is certified afresh, whatever the context holds.
  ASSERT_EQ(call.canonical_for(block), std::optional<std::string_view>(block));
  EXPECT_EQ(e.certify(block, call), certificate::certify(block));
  EXPECT_EQ(e.certify(" " + block, call), certificate::certify(block));
  EXPECT_EQ(e.certify("other text", call), certificate::certify("other text"));
  EXPECT_EQ(e.certify(block, CallContext(e)), certificate::certify(block));
  // Spaced out, the block is not its own canonical JSON: the one written is
  // kept, and certifies both texts alike.
  std::string spaced = block;
  for (std::size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at += 2) spaced.insert(at + 1, " ");
  CallContext spaced_call(e);
  ASSERT_TRUE(e.compress_block(spaced, spaced_call).compressed());
  ASSERT_EQ(spaced_call.canonical_for(spaced), std::optional<std::string_view>(block));
  EXPECT_EQ(e.certify(spaced, spaced_call), certificate::certify(block));
}

// A context made for its block keeps the block's count and canonical JSON
// by the identity of its text: the outcome, the counts and the certificate
// are those of a fresh context, and another text of the same bytes or of
// the same length is measured and certified as itself.
// A count with a ceiling from a context answers as the engine's counter
// does, whether the context counted the text before or not, the block
// included, and a count that stopped leaves no wrong count behind.
TEST(Optimizer, ContextCountsWithACeilingAsItsCounter) {
  const Optimizer e = Optimizer::make_default(std::make_shared<Tiktoken>(), std::make_shared<Store>());
  const std::string block = records(40);
  const std::string texts[] = {block, "short text", records(10), std::string(3000, 'x')};
  CallContext bound(e, block);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& t : texts) {
      const std::size_t n = e.count(t);
      ASSERT_GT(n, 0u);
      const auto check = [&](std::size_t ceiling) {
        EXPECT_EQ(bound.count_until_above(t, ceiling), n <= ceiling ? std::optional(n) : std::nullopt)
            << t.size() << " bytes, ceiling " << ceiling << ", round " << round;
      };
      check(0);
      check(n - 1);
      EXPECT_EQ(bound.count(t), n);
      check(n);
      check(n + 1);
    }
  }
}

TEST(Optimizer, ContextOfOneBlockChangesNothing) {
  const std::string table = records(40);
  std::string loose = table;
  loose.insert(1, "  ");  // JSON whose canonical text differs from it
  const std::string blocks[] = {table, loose, records(60).substr(0, records(60).size() - 1) + ",null]",
                                object_block(2000), std::string(3000, 'x')};
  const Optimizer e = Optimizer::make_default();
  for (const std::string& block : blocks) {
    CallContext bound(e, block);
    const Outcome o = e.compress_block(block, bound);
    const Outcome fresh = e.compress_block(block);
    ASSERT_EQ(o.value.index(), fresh.value.index()) << block;
    if (o.compressed()) {
      EXPECT_EQ(o.compressed()->wire, fresh.compressed()->wire);
      EXPECT_EQ(o.compressed()->saving_usd, fresh.compressed()->saving_usd);
    } else if (o.offloaded()) {
      EXPECT_EQ(o.offloaded()->stub, fresh.offloaded()->stub);
      EXPECT_EQ(o.offloaded()->saving_usd, fresh.offloaded()->saving_usd);
    } else {
      EXPECT_EQ(o.verbatim()->reason, fresh.verbatim()->reason);
    }
    EXPECT_EQ(bound.count(block), e.count(block));
    EXPECT_EQ(e.certify(block, bound), certificate::certify(block));
    const std::string copy = block;
    std::string other = block;
    other[other.size() / 2] = other[other.size() / 2] == 'q' ? 'r' : 'q';
    EXPECT_EQ(e.certify(copy, bound), certificate::certify(block));
    EXPECT_EQ(e.certify(other, bound), certificate::certify(other));
    EXPECT_EQ(bound.count(other), e.count(other));
  }
}

}  // namespace
