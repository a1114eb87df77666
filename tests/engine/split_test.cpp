#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/columnar.h"
#include "engine/optimizer.h"
#include "json/atom.h"
#include "offload/marker.h"
#include "relevance/distilled.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::parse;

constexpr std::string_view kRestNote = " rows less relevant to the query, call resolve for them]";

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(HV_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows of a one-row-per-line JSON array file, each line without its
// separating comma.
std::vector<std::string> row_lines(const std::string& file) {
  std::vector<std::string> rows;
  std::istringstream in(read_data(file));
  for (std::string line; std::getline(in, line);) {
    if (line == "[" || line == "]") continue;
    if (line.back() == ',') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::string array_of(const std::vector<std::string>& rows) {
  std::string s = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) s += rows[i] + (i + 1 < rows.size() ? ",\n" : "\n");
  return s + "]";
}

// The first n rows of the real package listing.
std::string packages(std::size_t n) {
  std::vector<std::string> rows = row_lines("tool_outputs/packages.json");
  EXPECT_GE(rows.size(), n);
  rows.resize(n);
  return array_of(rows);
}

// Scores 1 for every document that contains the query and 0 for the others.
class MatchEmbedder final : public Embedder {
 public:
  std::vector<double> semantic(std::string_view query, std::span<const std::string> documents) const override {
    std::vector<double> s;
    for (const std::string& d : documents) s.push_back(d.find(query) != std::string::npos ? 1.0 : 0.0);
    return s;
  }
  bool dominant() const override { return true; }
};

// Scores every document 1, so the ranking keeps the first k rows.
class EvenEmbedder final : public Embedder {
 public:
  std::vector<double> semantic(std::string_view, std::span<const std::string> documents) const override {
    return std::vector<double>(documents.size(), 1.0);
  }
  bool dominant() const override { return true; }
};

// An in-memory store that records every text offered to it, and may refuse
// every text or deny covering what it took.
class RecordingStore final : public OffloadStore {
 public:
  enum class Mode { take, refuse, uncovered };
  explicit RecordingStore(Mode mode = Mode::take) : mode_(mode) {}

  std::optional<Offloaded> prospective(const offload::Block& block) const override {
    offered.emplace_back(block.text());
    return inner_.prospective(block);
  }
  bool put(const offload::Block& block, std::string_view marker) const override {
    return mode_ != Mode::refuse && inner_.put(block, marker);
  }
  std::optional<std::string> resolve(std::string_view marker) const override { return inner_.resolve(marker); }
  bool covers(std::string_view marker, std::string_view content) const override {
    return mode_ != Mode::uncovered && inner_.covers(marker, content);
  }
  std::optional<StubLength> prospective_stub_len(std::string_view text) const override {
    return inner_.prospective_stub_len(text);
  }

  // Texts offered other than `block` itself: what the split tried to store.
  std::size_t offered_besides(std::string_view block) const {
    std::size_t n = 0;
    for (const std::string& t : offered) n += t != block;
    return n;
  }

  mutable std::vector<std::string> offered;

 private:
  Mode mode_;
  Store inner_;
};

// Counts bytes as tokens, but a split stub a million: no split pays.
class StubAverseCounter final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override {
    return text.find(kRestNote) != std::string_view::npos ? 1'000'000 : text.size();
  }
  bool native() const override { return true; }
};

struct Config {
  std::shared_ptr<const Embedder> embedder = std::make_shared<MatchEmbedder>();
  RecordingStore::Mode store = RecordingStore::Mode::take;
  OffloadMode mode = OffloadMode::automatic;
  CounterHandle counter;  // none: the engine's byte counter
};

Optimizer engine(const Config& s, std::shared_ptr<RecordingStore> store) {
  Optimizer e = Optimizer::make_default();
  e.with_embedder(s.embedder).with_shared_store(std::move(store)).set_offload_mode(s.mode);
  if (s.counter) e.with_counter(s.counter);
  return e;
}

std::string describe(const Outcome& o) {
  char saving[64];
  if (const auto* c = o.compressed()) {
    std::snprintf(saving, sizeof saving, "%a", c->saving_usd);
    return "compressed " + std::string(c->transform) + " " + saving + "\n" + c->wire;
  }
  if (const auto* f = o.offloaded()) {
    std::snprintf(saving, sizeof saving, "%a", f->saving_usd);
    return "offloaded " + f->marker + " " + saving + "\n" + f->stub;
  }
  const KeepReason& r = o.verbatim()->reason;
  std::string detail;
  if (const auto* refused = std::get_if<KeepReason::Refused>(&r.why))
    detail = std::to_string(static_cast<int>(refused->test)) + " " + std::string(refused->transform);
  else if (const auto* no_saving = std::get_if<NoSaving>(&r.why))
    detail = std::to_string(static_cast<int>(*no_saving));
  return "verbatim " + std::to_string(static_cast<int>(r.code())) + " " + detail;
}

// A split stub cut into its kept wire, rest count line and marker.
struct Stub {
  std::string kept_wire, count_line, marker;
};

Stub cut(const std::string& stub) {
  const std::size_t last = stub.rfind('\n');
  const std::size_t second = last == std::string::npos ? last : stub.rfind('\n', last - 1);
  EXPECT_NE(second, std::string::npos) << stub;
  if (second == std::string::npos) return {};
  return {stub.substr(0, second), stub.substr(second + 1, last - second - 1), stub.substr(last + 1)};
}

std::string count_line(std::size_t rest) { return "[" + std::to_string(rest) + std::string(kRestNote); }

// Checks a split of `block`: the kept wire stands for exactly the rows at
// `kept` (as HVCOL when `table`, else as canonical JSON), the count line
// counts the others, and the store resolves the marker to those others, in
// row order.
void expect_split(const Outcome& o, const RecordingStore& store, std::string_view block,
                  const std::vector<std::size_t>& kept, bool table) {
  const auto* off = o.offloaded();
  ASSERT_TRUE(off) << describe(o);
  EXPECT_GT(off->saving_usd, 0.0);
  const Stub s = cut(off->stub);
  EXPECT_EQ(s.marker, off->marker);
  ASSERT_TRUE(offload::embedded_marker_id(s.marker));

  const json::Value original = parse(block);
  const json::Array& rows = original.array_items();
  json::Array want_kept, want_rest;
  for (std::size_t i = 0, j = 0; i < rows.size(); ++i) {
    if (j < kept.size() && kept[j] == i) {
      want_kept.push_back(rows[i]);
      ++j;
    } else {
      want_rest.push_back(rows[i]);
    }
  }
  EXPECT_EQ(s.count_line, count_line(want_rest.size()));

  const json::Value kept_value(std::move(want_kept));
  if (table) {
    EXPECT_TRUE(s.kept_wire.starts_with(columnar::magic)) << s.kept_wire;
    const std::optional<json::Value> decoded = columnar::decode(s.kept_wire);
    ASSERT_TRUE(decoded) << s.kept_wire;
    EXPECT_EQ(*decoded, kept_value);
  } else {
    EXPECT_EQ(s.kept_wire, atom::canonicalize(kept_value));
  }

  const std::optional<std::string> rest = store.resolve(off->marker);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, atom::canonicalize(json::Value(std::move(want_rest))));
}

// Indices of the rows of a one-row-per-line file that contain a text.
std::vector<std::size_t> rows_containing(const std::string& file, std::string_view text) {
  const std::vector<std::string> rows = row_lines(file);
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) found.push_back(i);
  return found;
}

TEST(QuerySplit, EngineRanksWithTheDistilledEmbedderByDefault) {
  const Optimizer e = Optimizer::make_default();
  EXPECT_NE(dynamic_cast<const DistilledEmbedder*>(e.embedder().get()), nullptr);
}

TEST(QuerySplit, KeepsTheMatchingPackagesAsATableAndOffloadsTheRest) {
  const std::string block = read_data("tool_outputs/packages.json");
  const std::vector<std::size_t> curl = rows_containing("tool_outputs/packages.json", "curl");
  ASSERT_EQ(curl.size(), 4u);  // curl, libcurl3-gnutls, libcurl3-nss, libcurl4

  const auto store = std::make_shared<RecordingStore>();
  const Outcome o = engine(Config{}, store).compress_block_with_query(block, "curl");
  expect_split(o, *store, block, curl, true);
  EXPECT_EQ(store->offered.size(), 1u);  // the rest alone, not the block
  // Under the default counter a block is one token per byte: the stub must
  // be far smaller than the listing it replaces.
  EXPECT_LT(o.offloaded()->stub.size(), block.size() / 10);
}

TEST(QuerySplit, KeepsNestedRowsAsCanonicalJson) {
  // Dependency lists are arrays, so the kept rows are not a table.
  const std::string block = read_data("engine/depends.json");
  const std::vector<std::size_t> glib = rows_containing("engine/depends.json", "libglib2.0-0");
  ASSERT_GE(glib.size(), 1u);
  ASSERT_LE(glib.size(), 10u);  // a quarter of the 40 rows

  const auto store = std::make_shared<RecordingStore>();
  const Outcome o = engine(Config{}, store).compress_block_with_query(block, "libglib2.0-0");
  expect_split(o, *store, block, glib, false);
}

TEST(QuerySplit, KeepsAQuarterOfTheRowsAndAtMost24) {
  const struct {
    std::size_t rows, kept;
  } cases[] = {{8, 2}, {40, 10}, {95, 23}, {96, 24}, {400, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string block = packages(c.rows);
    const auto store = std::make_shared<RecordingStore>();
    Config even;
    even.embedder = std::make_shared<EvenEmbedder>();
    const Outcome o = engine(even, store).compress_block_with_query(block, "which");
    std::vector<std::size_t> first;
    for (std::size_t i = 0; i < c.kept; ++i) first.push_back(i);
    expect_split(o, *store, block, first, true);
  }
}

TEST(QuerySplit, RealQuestionUnderTheDistilledEmbedder) {
  const std::string block = read_data("tool_outputs/packages.json");
  const auto store = std::make_shared<RecordingStore>();
  Config s;
  s.embedder = Optimizer::make_default().embedder();
  const Outcome o = engine(s, store).compress_block_with_query(block, "Which version of curl is installed?");
  const auto* off = o.offloaded();
  ASSERT_TRUE(off) << describe(o);
  const Stub stub = cut(off->stub);
  const std::optional<json::Value> kept = columnar::decode(stub.kept_wire);
  ASSERT_TRUE(kept) << stub.kept_wire;
  const std::size_t n = kept->array_items().size();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 24u);
  EXPECT_EQ(stub.count_line, count_line(400 - n));
  bool has_curl = false;
  for (const json::Value& row : kept->array_items()) has_curl |= row.find("package")->text() == "curl";
  EXPECT_TRUE(has_curl) << stub.kept_wire;
  const std::optional<std::string> rest = store->resolve(off->marker);
  ASSERT_TRUE(rest);
  EXPECT_EQ(parse(*rest).array_items().size(), 400 - n);
}

// The parsed value keeps only the last value of a repeated key, so a split
// of such a block would lose the earlier value from the kept rows or from
// the offloaded rest. The whole block is kept instead, with its reason.
TEST(QuerySplit, ARepeatedKeyAnywhereKeepsTheBlockWhole) {
  const std::string curl_row =
      R"({"package":"curl","version":"7.88.1-10+deb12u14","arch":"amd64","installed_kib":489,"status":"ii "})";
  const std::string curl_twice =
      R"({"package":"curl","version":"7.88.1-10+deb12u14","version":"7.0","arch":"amd64","installed_kib":489,)"
      R"("status":"ii "})";
  const std::string adduser = R"({"package":"adduser",)";
  const std::string block = read_data("tool_outputs/packages.json");
  ASSERT_NE(block.find(curl_row), std::string::npos);
  const std::string in_kept_row = std::string(block).replace(block.find(curl_row), curl_row.size(), curl_twice);
  const std::string in_rest_row =
      std::string(block).replace(block.find(adduser), adduser.size(), adduser + R"("meta":{"a":1,"a":2},)");
  for (const std::string* b : {&in_kept_row, &in_rest_row}) {
    ASSERT_TRUE(json::parse(*b));
    const auto store = std::make_shared<RecordingStore>();
    const Outcome o = engine(Config{}, store).compress_block_with_query(*b, "curl");
    ASSERT_TRUE(o.verbatim()) << describe(o);
    EXPECT_EQ(o.verbatim()->reason.code(), KeepReason::Code::duplicate_keys);
    EXPECT_TRUE(store->offered.empty());
  }
}

// Every way the split can decline gives compress_block's outcome, computed
// afresh by an engine of the same setup. `stored_rest` tells whether the
// split got as far as offering the rest to the store.
TEST(QuerySplit, FallsBackToCompressBlock) {
  const std::string forty = packages(40);  // rows 2 and 3 are the alsa packages
  std::string claims = "[";
  for (int i = 0; i < 40; ++i) {
    claims += (i ? "," : "") + std::string(R"({"hit":"src/)") + (i < 2 ? "alsa" : "pcm") + "_" +
              std::to_string(i) + ".c:" + std::to_string(10 + i) + R"(:  snd_pcm_open(&handle, name, 0, 0);"})";
  }
  claims += "]";
  std::string small = "[";
  for (int i = 0; i < 8; ++i) small += (i ? "," : "") + std::string(R"({"package":"alsa)") + std::to_string(i) + "\"}";
  small += "]";

  Config off_mode;
  off_mode.mode = OffloadMode::off;
  Config refusing;
  refusing.store = RecordingStore::Mode::refuse;
  Config uncovered;
  uncovered.store = RecordingStore::Mode::uncovered;
  Config costly;
  costly.counter = std::make_shared<StubAverseCounter>();

  const struct {
    const char* name;
    std::string block;
    std::string_view query;
    Config setup;
    bool stored_rest;
  } cases[] = {
      {"offload off ignores the query", forty, "alsa", off_mode, false},
      {"object", R"({"rows":)" + forty + "}", "alsa", {}, false},
      {"scalar", R"("alsa")", "alsa", {}, false},
      {"not JSON", forty.substr(0, forty.size() - 1), "alsa", {}, false},
      {"seven rows", packages(7), "alsa", {}, false},
      {"no row relevant", forty, "zebra", {}, false},
      {"kept rows vetoed by the detector gate", claims, "alsa", {}, false},
      {"rest below the offload floor", small, "alsa0", {}, true},
      {"store refuses the rest", forty, "alsa", refusing, true},
      {"store does not cover the rest", forty, "alsa", uncovered, true},
      {"split stub saves nothing", forty, "alsa", costly, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto store = std::make_shared<RecordingStore>(c.setup.store);
    const Outcome o = engine(c.setup, store).compress_block_with_query(c.block, c.query);
    const auto twin_store = std::make_shared<RecordingStore>(c.setup.store);
    const Outcome want = engine(c.setup, twin_store).compress_block(c.block);
    EXPECT_EQ(describe(o), describe(want));
    EXPECT_EQ(store->offered_besides(c.block), c.stored_rest ? 1u : 0u);
  }
}

TEST(QuerySplit, RestStaysInTheStoreWhenTheSplitSavesNothing) {
  Config costly;
  costly.counter = std::make_shared<StubAverseCounter>();
  const std::string block = packages(40);
  const auto store = std::make_shared<RecordingStore>();
  static_cast<void>(engine(costly, store).compress_block_with_query(block, "alsa"));
  ASSERT_FALSE(store->offered.empty());
  const std::string& rest = store->offered.front();
  EXPECT_EQ(parse(rest).array_items().size(), 38u);
  const OffloadResult again = Store().offload(rest);
  ASSERT_TRUE(std::holds_alternative<Offloaded>(again));
  EXPECT_EQ(store->resolve(std::get<Offloaded>(again).marker), rest);
}

}  // namespace
