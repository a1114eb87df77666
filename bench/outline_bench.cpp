// Code outlines of about 1 MB of source with the preview's budget of 5% of
// the text: brace-delimited code (brace depth) and indented code
// (indentation depth).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "codecs/outline.h"

namespace {

// Builds Rust-like source from a fixed seed, so every run times the same text. The size is checked
// only after a whole module (four structs of five fields, each with an impl of six methods), so
// the text can pass target by up to one module.
std::string braced(std::size_t target) {
  std::mt19937_64 rng(11);
  std::string s = "use std::collections::HashMap;\nuse std::io::{self, Read};\n\n";
  for (std::size_t m = 0; s.size() < target; ++m) {
    s += "pub mod part" + std::to_string(m) + " {\n";
    for (int t = 0; t < 4; ++t) {
      s += "    #[derive(Debug, Clone)]\n    pub struct Item" + std::to_string(t) + " {\n";
      for (int f = 0; f < 5; ++f) s += "        pub field" + std::to_string(f) + ": u64,\n";
      s += "    }\n\n    impl Item" + std::to_string(t) + " {\n";
      for (int f = 0; f < 6; ++f) {
        s += "        pub(crate) async fn handle_" + std::to_string(rng() % 1000) +
             "(&self, input: &str) -> Result<usize, io::Error> {\n";
        // The line also puts a "{" inside a quoted string in a trailing comment, so the text holds
        // a brace character that opens no block.
        s += "            let total = input.len() + self.field0 as usize; // count \"{\" too\n";
        s += "            if total > " + std::to_string(rng() % 100) + " { return Ok(total); }\n";
        s += "            Ok(0)\n        }\n\n";
      }
      s += "    }\n";
    }
    s += "}\n\n";
  }
  return s;
}

// Builds Python-like classes of eight methods each from seed 12, checking the size only after each
// class; method numbers come from rng() % 1000 and can repeat.
std::string indented(std::size_t target) {
  std::mt19937_64 rng(12);
  std::string s = "import os\nfrom typing import Optional\n\n";
  for (std::size_t c = 0; s.size() < target; ++c) {
    s += "class Store" + std::to_string(c) + ":\n";
    for (int m = 0; m < 8; ++m) {
      s += "    def method_" + std::to_string(rng() % 1000) + "(self, key: str, value: Optional[int] = None):\n";
      s += "        \"\"\"Looks the key up and returns the stored value.\"\"\"\n";
      s += "        result = self.table.get(key, value)\n";
      // The return sits on its own line twelve spaces in, which gives each method a third
      // indentation level.
      s += "        if result is None:\n            return " + std::to_string(rng() % 100) + "\n";
      s += "        return result\n\n";
    }
  }
  return s;
}

void run_outline(benchmark::State& state, const std::string& text) {
  // Five percent of the text with a floor of 160 bytes: for a 1,048,576-byte text about 52,429
  // bytes, and the floor only takes over below 3,200 bytes.
  const std::size_t budget = std::max<std::size_t>(160, static_cast<std::size_t>(static_cast<double>(text.size()) * 0.05));
  // A corpus that yields no outline is reported as an error once, before timing, rather than timed
  // as an empty result.
  if (!hv::outline::outline(text, budget)) {
    state.SkipWithError("corpus has no outline");
    return;
  }
  for (auto _ : state) {
    auto o = hv::outline::outline(text, budget);
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_OutlineBraced(benchmark::State& state) {
  // The static builds the corpus on the first call only, so later calls of this function reuse it.
  static const std::string text = braced(1u << 20);
  run_outline(state, text);
}
BENCHMARK(BM_OutlineBraced)->Unit(benchmark::kMillisecond);

void BM_OutlineIndented(benchmark::State& state) {
  static const std::string text = indented(1u << 20);
  run_outline(state, text);
}
BENCHMARK(BM_OutlineIndented)->Unit(benchmark::kMillisecond);

}  // namespace
