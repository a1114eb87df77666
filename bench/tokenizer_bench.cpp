// cl100k_base counting: building the tokenizer, counting about 1 MB of each
// text class and of all of them mixed (single thread and many), and long runs
// of spaces at growing lengths, whose time per byte must stay nearly flat.
// tools/cl100k_speed.mjs compares the same classes with the reference.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&xs)[N]) {
  return xs[rng() % N];
}

constexpr std::size_t class_bytes = 1 << 20;

const char* const words[] = {"the", "of", "and", "to", "in", "is", "that", "it", "for", "was", "configuration",
                             "tokenizer", "throughput", "people", "water", "called", "don't", "It's", "THEY'RE"};

std::string prose(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    for (int i = 0, n = 4 + rng() % 12; i < n; ++i) (s += i ? " " : "") += pick(rng, words);
    s += pick(rng, {".", ",", "!", "?"});
    s += rng() % 8 ? " " : "\n\n";
  }
  return s;
}

std::string code(std::mt19937& rng) {
  const char* const lines[] = {
      "#include <vector>\n", "int main(int argc, char** argv) {\n", "    std::vector<int> xs{1, 2, 3};\n",
      "    for (auto& x : xs) x *= 2;  // double them\n", "    return 0;\n}\n", "def parse(text: str) -> dict:\n",
      "        counts[word] = counts.get(word, 0) + 1\n", "\tif err != nil {\n\t\treturn nil, err\n\t}\n",
      "SELECT id, name FROM users WHERE age >= 18;\r\n"};
  std::string s;
  while (s.size() < class_bytes) s += pick(rng, lines);
  return s;
}

std::string json(std::mt19937& rng, bool pretty) {
  const std::string nl = pretty ? "\n    " : "", sp = pretty ? " " : "";
  std::string s = "[";
  for (int i = 0; s.size() < class_bytes; ++i) {
    s += (i ? "," : "") + std::string(pretty ? "\n  " : "") + "{" + nl + "\"id\":" + sp + std::to_string(i) + "," + nl +
         "\"name\":" + sp + "\"" + pick(rng, words) + "_" + std::to_string(rng() % 1000) + "\"," + nl +
         "\"active\":" + sp + (rng() % 2 ? "true" : "false") + "," + nl + "\"score\":" + sp +
         std::to_string(rng() % 100000 / 100.0) + (pretty ? "\n  }" : "}");
  }
  return s + (pretty ? "\n]" : "]");
}

std::string logs(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    s += "2024-03-0" + std::to_string(1 + rng() % 9) + "T12:" + std::to_string(10 + rng() % 50) + ":07.123Z " +
         pick(rng, {"INFO ", "WARN ", "ERROR"}) + " [worker-" + std::to_string(rng() % 16) + "] 10.0." +
         std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + " GET /api/v1/items/" +
         std::to_string(rng() % 100000) + " " + pick(rng, {"200", "404", "500"}) + " " + std::to_string(rng() % 900) +
         "ms\n";
  }
  return s;
}

std::string multilingual(std::mt19937& rng) {
  const char* const samples[] = {
      "Привет, как дела? Всё хорошо.", "Καλημέρα κόσμε", "שלום עולם", "مرحبا بالعالم، كيف حالك؟",
      "नमस्ते दुनिया, आप कैसे हैं?", "สวัสดีชาวโลก", "こんにちは世界、カタカナとひらがな。", "你好，世界！这是中文文本。",
      "안녕하세요 세계", "Xin chào thế giới", "Zażółć gęślą jaźń", "١٢٣٤ ०१२३ 一二三"};
  std::string s;
  while (s.size() < class_bytes) (s += pick(rng, samples)) += rng() % 4 ? " " : "\n";
  return s;
}

std::string emoji(std::mt19937& rng) {
  const char* const samples[] = {"😀", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "🇺🇸🇯🇵", "1️⃣", "❤️", "🧑🏿‍💻", " ok ", " e\u0301 "};
  std::string s;
  while (s.size() < class_bytes) s += pick(rng, samples);
  return s;
}

std::string white_space(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    const std::size_t run = 1 + rng() % (rng() % 10 ? 60 : 4000);
    const char* unit = pick(rng, {" ", "\t", "\n", " \n", "\r\n"});
    for (std::size_t i = 0; i < run; ++i) s += unit;
    s += pick(rng, {"x", "word", "{", "1"});
  }
  return s;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(2024);
    return std::vector<std::string>{prose(rng),        code(rng),  json(rng, false), json(rng, true), logs(rng),
                                    multilingual(rng), emoji(rng), white_space(rng)};
  }();
  return texts;
}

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

void BM_SpaceRun(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x";
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpaceRun)->RangeMultiplier(8)->Range(64, 1 << 21);

}  // namespace
