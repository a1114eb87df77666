// HVCOL on a 1 MB array of flat records: the Columnar transform with
// admission (what the engine pays per JSON table block), and its parts; the
// decoders of the formats the library only reads, on 1 MB wires.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../tests/codecs/writers.h"
#include "codecs/columnar.h"
#include "codecs/dict.h"
#include "codecs/frontlines.h"
#include "codecs/lines.h"
#include "codecs/shred.h"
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

// Decoders of the formats the library only reads, each on a wire of about
// 1 MB written by the test writers; throughput is counted in wire bytes.
namespace {

using Writer = std::string (*)(std::string_view, hv::test::writers::Rng&);

// Lines of a build log: a few hundred recurring lines among unique ones.
std::string log_text(std::size_t target) {
  hv::test::writers::Rng rng(7);
  std::string text;
  for (std::size_t i = 0; text.size() < target; ++i) {
    if (rng() % 3 == 0)
      text += "2024-06-13T10:" + std::to_string(i % 60) + " job " + std::to_string(i) + " finished in " +
              std::to_string(rng() % 900) + " ms\n";
    else
      text += "[INFO] worker-" + std::to_string(rng() % 16) + " compiling module " + std::to_string(rng() % 20) + "\n";
  }
  return text;
}

// Sorted source paths, the natural input of front coding.
std::string path_text(std::size_t target) {
  hv::test::writers::Rng rng(8);
  std::vector<std::string> paths;
  std::size_t bytes = 0;
  while (bytes < target) {
    paths.push_back("src/area_" + std::to_string(rng() % 20) + "/module_" + std::to_string(rng() % 50) +
                    "/file_" + std::to_string(rng() % 1000) + ".cpp");
    bytes += paths.back().size() + 1;
  }
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& p : paths) text += p + "\n";
  text.pop_back();
  return text;
}

std::string words_text(std::size_t target) {
  hv::test::writers::Rng rng(9);
  std::string text;
  while (text.size() < target) text += hv::test::writers::random_text(rng, 200);
  return text;
}

const std::string& dict_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(1);
    return hv::test::writers::dict_wire(words_text(840u << 10), rng);
  }();
  return wire;
}
const std::string& lines_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(2);
    return hv::test::writers::lines_wire(log_text(1750u << 10), rng);
  }();
  return wire;
}
const std::string& frontlines_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(3);
    return hv::test::writers::frontlines_wire(path_text(2700u << 10), rng);
  }();
  return wire;
}
const std::string& shred_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(4);
    const hv::json::Value v = *hv::json::parse(hv::bench::records(1350u << 10, true));
    return hv::test::writers::shred_wire(v, rng, true);
  }();
  return wire;
}

template <class Decode>
void run(benchmark::State& state, const std::string& wire, Decode decode) {
  if (!decode(wire)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}

void BM_DictDecode(benchmark::State& state) { run(state, dict_wire(), hv::dict::decode); }
BENCHMARK(BM_DictDecode)->Unit(benchmark::kMillisecond);

void BM_LinesDecode(benchmark::State& state) { run(state, lines_wire(), hv::lines::decode); }
BENCHMARK(BM_LinesDecode)->Unit(benchmark::kMillisecond);

void BM_FrontlinesDecode(benchmark::State& state) { run(state, frontlines_wire(), hv::frontlines::decode); }
BENCHMARK(BM_FrontlinesDecode)->Unit(benchmark::kMillisecond);

void BM_ShredDecode(benchmark::State& state) { run(state, shred_wire(), hv::shred::decode); }
BENCHMARK(BM_ShredDecode)->Unit(benchmark::kMillisecond);

}  // namespace
