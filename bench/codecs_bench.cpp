// HVCOL on a 1 MB array of flat records: the Columnar transform with
// admission (what the engine pays per JSON table block), and its parts.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <variant>

#include "codecs/columnar.h"
#include "engine/admit.h"
#include "engine/clmh.h"
#include "json/reader.h"

namespace {

std::string flat_records(std::size_t target_bytes) {
  std::mt19937_64 rng(42);
  const char* const names[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  const char* const states[] = {"running", "stopped", "pending", "failed"};
  std::string s = "[";
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i);
    s += ",\"name\":\"" + std::string(names[rng() % 8]) + "\"";
    s += ",\"email\":\"" + std::string(names[rng() % 8]) + std::to_string(rng() % 1000) + "@example.com\"";
    s += ",\"state\":\"" + std::string(states[rng() % 4]) + "\"";
    s += ",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 100);
    s += ",\"active\":" + std::string(rng() % 2 ? "true" : "false");
    s += ",\"note\":\"line with \\\"quotes\\\" and caf\\u00e9 " + std::to_string(rng()) + "\"";
    s += ",\"parent\":null}";
  }
  s += "]";
  return s;
}

const std::string& corpus() {
  static const std::string text = flat_records(1u << 20);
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
