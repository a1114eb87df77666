// cl100k_base counting: building the tokenizer, counting text classes, and
// long runs of white space at growing lengths (the time per byte must stay
// flat).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    hv::cl100k::Tokenizer t;
    benchmark::DoNotOptimize(&t);
  }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_SpaceRun(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x";
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpaceRun)->RangeMultiplier(8)->Range(64, 1 << 21);

}  // namespace
namespace {
void BM_Piece(benchmark::State& state) {
  static const char* const pieces[] = {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", " \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6", " world"};
  const std::string_view piece = pieces[state.range(0)];
  const auto& v = tokenizer().vocabulary();
  std::size_t t = 0;
  for (auto _ : state) benchmark::DoNotOptimize(t = v.count(piece));
  state.counters["tokens"] = static_cast<double>(t);
  state.counters["bytes"] = static_cast<double>(piece.size());
}
BENCHMARK(BM_Piece)->DenseRange(0, 3);
}
