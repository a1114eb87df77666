// HVCOL on a 1 MB array of flat records: the Columnar transform with
// admission (what the engine pays per JSON table block), and its parts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <variant>

#include "codecs/columnar.h"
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
