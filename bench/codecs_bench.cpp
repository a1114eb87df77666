// HVCOL on a 1 MB array of flat records: the Columnar transform with
// admission (what the engine pays per JSON table block), and its parts.
// HVNEST, HVNORM and HVDOC on a 1 MB array of nested records: each transform
// with admission, each decoder, hv_compress end to end, and the time hostile
// wires take to be refused.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/columnar.h"
#include "codecs/doc.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/registry.h"
#include "halvorn.h"
#include "json/writer.h"
#include "corpus.h"
#include "engine/admit.h"
#include "core/clmh.h"
#include "json/reader.h"

namespace {

const std::string& corpus() {
  static const std::string text = hv::bench::records(1u << 20, false);
  return text;
}

const hv::json::Value& source() {
  static const hv::json::Value v = *hv::json::parse(corpus());
  return v;
}

void BM_ColumnarWithAdmission(benchmark::State& state) {
  const hv::Columnar columnar(std::make_shared<hv::ByteCounter>());
  const hv::admit::ReEncode reencode = [&columnar](const hv::json::Value& v) { return columnar.try_encode(v); };
  for (auto _ : state) {
    auto enc = columnar.try_encode(source());
    auto admitted = hv::admit::admit(source(), *enc, reencode, columnar.trusted() == false);
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarWithAdmission)->Unit(benchmark::kMillisecond);

// The engine's form: one Admitter per block, so the candidate's multiset hash
// reuses the source's atom digests.
void BM_ColumnarWithAdmitter(benchmark::State& state) {
  const hv::Columnar columnar(std::make_shared<hv::ByteCounter>());
  const hv::admit::ReEncode reencode = [&columnar](const hv::json::Value& v) { return columnar.try_encode(v); };
  for (auto _ : state) {
    const hv::admit::Admitter admitter(source());
    auto enc = columnar.try_encode(source());
    auto admitted = admitter.admit(*enc, reencode, columnar.trusted() == false);
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarWithAdmitter)->Unit(benchmark::kMillisecond);

void BM_ColumnarEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::columnar::encode(source()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarEncode)->Unit(benchmark::kMillisecond);

void BM_ColumnarDecode(benchmark::State& state) {
  const std::string wire = *hv::columnar::encode(source());
  for (auto _ : state) benchmark::DoNotOptimize(hv::columnar::decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_ColumnarDecode)->Unit(benchmark::kMillisecond);

void BM_ClmhOfValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::Clmh::of_value(source()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ClmhOfValue)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- nested records: HVNEST, HVNORM, HVDOC ----

namespace {

// A JSON array of nested records about target_bytes long, shaped like
// `ip -j addr` and `lsblk --json` output: an inner object, an array of
// scalars, an array of address objects and optional members.
std::string nested_records(std::size_t target_bytes) {
  std::mt19937_64 rng(7);
  const char* const states[] = {"UP", "DOWN", "UNKNOWN"};
  const char* const kinds[] = {"ether", "loopback", "none"};
  std::string s = "[";
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ',';
    s += "{\"ifindex\":" + std::to_string(i + 1) + ",\"ifname\":\"eth" + std::to_string(i) + "\"";
    s += ",\"flags\":[\"BROADCAST\",\"MULTICAST\"" + std::string(rng() % 2 ? ",\"UP\"" : "") + "]";
    s += ",\"mtu\":" + std::to_string(rng() % 2 ? 1500 : 9000) + ",\"operstate\":\"" + states[rng() % 3] + "\"";
    s += ",\"link\":{\"type\":\"" + std::string(kinds[rng() % 3]) + "\",\"address\":\"02:42:ac:11:00:" +
         std::to_string(10 + rng() % 90) + "\",\"txqlen\":1000}";
    s += ",\"addr_info\":[";
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int a = 0; a < n; ++a)
      s += std::string(a ? "," : "") + "{\"family\":\"" + (a ? "inet6" : "inet") + "\",\"local\":\"10." +
           std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) +
           "\",\"prefixlen\":" + std::to_string(a ? 64 : 24) + ",\"scope\":\"global\",\"valid_life_time\":4294967295}";
    s += "]";
    if (rng() % 4 == 0) s += ",\"master\":\"br" + std::to_string(rng() % 4) + "\"";
    s += "}";
  }
  return s + "]";
}

const std::string& nested_corpus() {
  static const std::string text = nested_records(1u << 20);
  return text;
}

const hv::json::Value& nested_source() {
  static const hv::json::Value v = *hv::json::parse(nested_corpus());
  return v;
}

const hv::json::Value& doc_source() {
  static const hv::json::Value v = *hv::json::parse("{\"name\":\"hosts\",\"interfaces\":" + nested_corpus() + "}");
  return v;
}

template <class T>
void encode_with_admitter(benchmark::State& state, const hv::json::Value& source) {
  const T transform(std::make_shared<hv::ByteCounter>());
  const hv::admit::ReEncode reencode = [&transform](const hv::json::Value& v) { return transform.try_encode(v); };
  for (auto _ : state) {
    const hv::admit::Admitter admitter(source);
    auto enc = transform.try_encode(source);
    if (!enc) {
      state.SkipWithError("no wire");
      break;
    }
    auto admitted = admitter.admit(*enc, reencode, transform.trusted() == false);
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
}

void BM_NestedWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Nested>(state, nested_source()); }
void BM_NormWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Normalize>(state, nested_source()); }
void BM_DocWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Doc>(state, doc_source()); }
BENCHMARK(BM_NestedWithAdmitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormWithAdmitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocWithAdmitter)->Unit(benchmark::kMillisecond);

template <class T, auto Decode>
void decode_own_wire(benchmark::State& state, const hv::json::Value& source) {
  const std::string wire = T(std::make_shared<hv::ByteCounter>()).try_encode(source)->wire;
  for (auto _ : state) benchmark::DoNotOptimize(Decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}

void BM_NestedDecode(benchmark::State& state) { decode_own_wire<hv::Nested, &hv::nested::decode>(state, nested_source()); }
void BM_NormDecode(benchmark::State& state) { decode_own_wire<hv::Normalize, &hv::norm::decode>(state, nested_source()); }
void BM_DocDecode(benchmark::State& state) { decode_own_wire<hv::Doc, &hv::doc::decode>(state, doc_source()); }
BENCHMARK(BM_NestedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocDecode)->Unit(benchmark::kMillisecond);

// hv_compress end to end on the nested array, to set beside
// BM_CompressJson1M (flat records) in compress_bench.cpp.
void BM_CompressNested1M(benchmark::State& state) {
  const std::string input = "{\"block\":" + hv::json::quote(nested_corpus()) + "}";
  std::string transform;
  for (auto _ : state) {
    std::size_t n = 0;
    std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
    if (transform.empty()) {
      const auto result = hv::json::parse(std::string_view(reinterpret_cast<const char*>(out), n));
      const hv::json::Value* t = result ? result->find("transform") : nullptr;
      transform = t ? std::string(t->text()) : "none";
    }
    hv_free(out, n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
  state.SetLabel(transform);
}
BENCHMARK(BM_CompressNested1M)->Unit(benchmark::kMillisecond);

// Wires nobody wrote, through verification's decoders: the time each takes
// to be refused (or read, for the valid wide ones).
std::string many(std::size_t n, const std::function<std::string(std::size_t)>& piece) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece(i);
  return s;
}

const std::vector<std::pair<std::string, std::string>>& hostile_wires() {
  static const std::vector<std::pair<std::string, std::string>> wires = [] {
    std::vector<std::pair<std::string, std::string>> w;
    w.emplace_back("constant_lines_x_rows",
                   "HVNEST 4000000 2000 0" + many(2000, [](std::size_t j) { return "\n\"k" + std::to_string(j) + "\"\t[1,2,3]"; }) +
                       "\n\n" + std::string(4000000, '\n'));
    std::string deep = "a";
    for (int i = 1; i < 5000000; ++i) deep += ".a";
    w.emplace_back("path_of_5M_segments", "HVNEST 1 0 1\n\"" + deep + "\"\nj\n1");
    const std::string keys = many(1000000, [](std::size_t j) { return (j ? "\t\"" : "\"") + std::to_string(j) + "\""; });
    const std::string cells = many(1000000, [](std::size_t j) { return j ? "\t1" : "1"; });
    w.emplace_back("record_of_1M_members", "HVNEST 1 0 1000000\n" + keys + "\n" + std::string(1000000, 'j') + "\n" + cells);
    w.emplace_back("record_of_1M_members_bad_last",
                   "HVNEST 1 0 1000000\n" + keys + "\n" + std::string(1000000, 'j') + "\n" + cells.substr(0, cells.size() - 1) + "x");
    w.emplace_back("doc_of_1M_members",
                   "HVDOC 1000000" + many(1000000, [](std::size_t i) { return "\nL\t\"" + std::to_string(i) + "\"\t1"; }));
    w.emplace_back("repeated_pivots_x_group",
                   "HVNORM\t\"id\"\t1\n@main\t200004\nHVNEST 200000 1 0\n\"id\"\t1\n\n" + std::string(200000, '\n') +
                       "\n@side\t\"s\"\ta\t\"_fk\"\t4004\nHVNEST 4000 1 1\n\"_fk\"\t1\n\"t\"\ns" +
                       many(4000, [](std::size_t i) { return "\nrow" + std::to_string(i); }));
    w.emplace_back("side_blocks_50k_one_record",
                   "HVNORM\t\"id\"\t50000\n@main\t5\nHVNEST 1 1 0\n\"id\"\t1\n\n\n" + many(50000, [](std::size_t i) {
                     return "\n@side\t\"f" + std::to_string(i) + "\"\ta\t\"_fk\"\t6\nHVNEST 2 1 0\n\"_fk\"\t1\n\n\n\n";
                   }));
    return w;
  }();
  return wires;
}

void BM_HostileWire(benchmark::State& state) {
  const auto& [name, wire] = hostile_wires()[static_cast<std::size_t>(state.range(0))];
  bool accepted = false;
  for (auto _ : state) {
    auto r = hv::codecs::decode(wire);
    accepted = r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(name + (accepted ? " (read)" : " (refused)"));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_HostileWire)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
