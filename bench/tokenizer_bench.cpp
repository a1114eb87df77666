// cl100k_base counting: building the tokenizer; counting real text of
// several scripts, English prose and the real tool outputs of the test data;
// counting about 1 MB of each generated text class and of all of them mixed
// (single thread and many), for stress; and input shapes (long runs of one
// character or unit) that must cost no more per byte than ordinary text.
// tools/cl100k_speed.mjs compares the generated classes with the reference,
// and tools/cl100k_check.mjs checks the real text against it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "corpus.h"
#include "real_text.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

// The eight text classes, about 1 MB each.
const std::vector<std::string>& corpus() { return hv::bench::text_classes(); }

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    hv::cl100k::Tokenizer t;
    benchmark::DoNotOptimize(&t);
  }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// Arg: the class (0 prose, 1 code, 2 compact JSON, 3 pretty JSON, 4 logs,
// 5 multilingual, 6 emoji, 7 white space), or 8 for all of them.
void BM_Count(benchmark::State& state) {
  const auto& texts = corpus();
  const std::size_t which = static_cast<std::size_t>(state.range(0));
  const auto& t = tokenizer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (which == texts.size() || which == i) {
        benchmark::DoNotOptimize(t.count(texts[i]));
        bytes += texts[i].size();
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Count)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count)->Arg(8)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: 0 English prose, 1 to 7 the scripts of real::scripts, 8 the tool
// outputs (one count per file). The text is read from the installed system;
// a script whose catalogues are missing is skipped with the packages to
// install.
void BM_Real(benchmark::State& state) {
  namespace real = hv::bench::real;
  const std::size_t which = static_cast<std::size_t>(state.range(0));
  static const std::vector<std::vector<std::string>> texts = [] {
    std::vector<std::vector<std::string>> t{{real::english_prose()}};
    for (const auto& s : real::scripts) t.push_back({real::catalogue_text(s.locale, real::script_bytes)});
    t.push_back(real::tool_outputs(HV_SOURCE_DIR));
    return t;
  }();
  const char* name = which == 0 ? "english" : which <= std::size(real::scripts) ? real::scripts[which - 1].name : "tool_outputs";
  std::size_t size = 0;
  for (const auto& x : texts[which]) size += x.size();
  if (size < (16 << 10)) {
    const std::string why = std::string("too little ") + name + " text installed: install " +
                            (which == 0 ? "base-files" : which <= std::size(real::scripts) ? real::catalogue_packages : "nothing (tests/data)");
    state.SkipWithError(why.c_str());
    return;
  }
  const auto& t = tokenizer();
  for (auto _ : state) {
    for (const auto& x : texts[which]) benchmark::DoNotOptimize(t.count(x));
  }
  state.SetLabel(name + (" " + std::to_string(size >> 10) + " KiB"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Real)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// Input shapes of 8 MiB: one repeated character or unit. Arg: 0 'a', 1
// space, 2 line feed, 3 '0', 4 '.', 5 'é', 6 an ideograph, 7 "ab", 8 "-=",
// 9 " \n", 10 "é" after a space (" é" repeated).
void BM_Shape(benchmark::State& state) {
  const char* const units[] = {"a", " ", "\n", "0", ".", "\xC3\xA9", "\xE6\x97\xA5", "ab", "-=", " \n", " \xC3\xA9"};
  const std::string unit = units[state.range(0)];
  std::string text;
  while (text.size() < (std::size_t{8} << 20)) text += unit;
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Shape)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

void BM_SpaceRun(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x";
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SpaceRun)->RangeMultiplier(8)->Range(64, 1 << 21);

}  // namespace
