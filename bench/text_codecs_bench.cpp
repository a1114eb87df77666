// The text encoders on about 1 MB of each kind of tool output they take: a
// path listing (find), search output (grep -rn) and a drawn tree (tree,
// cargo tree); each encode includes the encoder's own decode.
// Also the tree decoder on deep connectors over a long run, which a scan per
// line would make quadratic.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>

#include "codecs/grouped.h"
#include "codecs/tree.h"

namespace {

constexpr std::size_t kTarget = 1u << 20;

std::string word(std::mt19937_64& rng) {
  static const char* const words[] = {"src", "include", "linux", "core", "util", "net", "io", "sys", "test", "impl"};
  return words[rng() % 10];
}

// Paths of depth 2 to 5 in runs that share a directory, as find prints them.
const std::string& listing() {
  static const std::string text = [] {
    std::mt19937_64 rng(1);
    std::string s;
    while (s.size() < kTarget) {
      std::string dir = "/usr";
      for (int d = 1 + static_cast<int>(rng() % 4); d > 0; --d) dir += "/" + word(rng);
      for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n)
        s += dir + "/" + word(rng) + std::to_string(rng() % 1000) + ".h\n";
    }
    return s;
  }();
  return text;
}

const std::string& search() {
  static const std::string text = [] {
    std::mt19937_64 rng(2);
    std::string s;
    while (s.size() < kTarget) {
      const std::string file = "src/" + word(rng) + "/" + word(rng) + std::to_string(rng() % 100) + ".cpp";
      for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
        s += file + ":" + std::to_string(rng() % 2000) + ":  return " + word(rng) + "::" + word(rng) + "(x);\n";
    }
    return s;
  }();
  return text;
}

// A directory tree drawn as tree and cargo tree draw it: one root, up to six
// levels, as many top-level entries as it takes to pass 1 MB.
const std::string& drawn_tree() {
  static const std::string text = [] {
    for (int top = 64;; top *= 2) {
      std::mt19937_64 rng(3);
      std::string s = ".\n";
      auto draw = [&](auto& self, const std::string& prefix, int depth, int children) -> void {
        for (int i = 0; i < children; ++i) {
          const bool last = i + 1 == children;
          s += prefix + (last ? "└── " : "├── ") + word(rng) + std::to_string(rng() % 100) + "\n";
          self(self, prefix + (last ? "    " : "│   "), depth + 1, depth >= 5 ? 0 : static_cast<int>(rng() % 5));
        }
      };
      draw(draw, "", 0, top);
      if (s.size() >= kTarget) return s;
    }
  }();
  return text;
}

template <auto Encode>
void encode_bench(benchmark::State& state, const std::string& text) {
  std::size_t wire = 0;
  for (auto _ : state) {
    const std::optional<std::string> w = Encode(text);
    if (!w) state.SkipWithError("refused");
    wire = w ? w->size() : 0;
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["wire_bytes"] = static_cast<double>(wire);
}

template <auto Encode, auto Decode>
void decode_bench(benchmark::State& state, const std::string& text) {
  const std::optional<std::string> wire = Encode(text);
  if (!wire) {
    state.SkipWithError("refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Decode(*wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GroupedEncodeListing(benchmark::State& s) { encode_bench<&hv::grouped::encode>(s, listing()); }
void BM_GroupedDecodeListing(benchmark::State& s) { decode_bench<&hv::grouped::encode, &hv::grouped::decode>(s, listing()); }
void BM_GroupedEncodeSearch(benchmark::State& s) { encode_bench<&hv::grouped::encode>(s, search()); }
void BM_GroupedDecodeSearch(benchmark::State& s) { decode_bench<&hv::grouped::encode, &hv::grouped::decode>(s, search()); }
void BM_TreeEncode(benchmark::State& s) { encode_bench<&hv::tree::encode>(s, drawn_tree()); }
void BM_TreeDecode(benchmark::State& s) { decode_bench<&hv::tree::encode, &hv::tree::decode>(s, drawn_tree()); }
BENCHMARK(BM_GroupedEncodeListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupedDecodeListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupedEncodeSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupedDecodeSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeDecode)->Unit(benchmark::kMillisecond);

// A thousand connectors, each deeper than the last, over a million indented
// lines none of them stops at (5 MB of wire).
void BM_TreeDecodeDeepConnectorsOverLongRun(benchmark::State& state) {
  std::string wire = "HVTREE0";
  for (std::size_t d = 1; d <= 1000; ++d) wire += "\n" + std::string(2 * (d - 1), ' ') + "- c";
  for (int i = 0; i < 1'000'000; ++i) wire += "\n  x";
  for (auto _ : state) benchmark::DoNotOptimize(hv::tree::decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_TreeDecodeDeepConnectorsOverLongRun)->Unit(benchmark::kMillisecond);

// A wire that the decode bound refuses: a directory repeated under 4096
// entries (256 MB of text from 72 KB).
void BM_GroupedDecodeRefusesBlowUp(benchmark::State& state) {
  std::string wire = "HVGRP 0\n" + std::string(64 << 10, 'd');
  for (int i = 0; i < 4096; ++i) wire += "\n\t";
  for (auto _ : state)
    if (hv::grouped::decode(wire)) state.SkipWithError("accepted");
}
BENCHMARK(BM_GroupedDecodeRefusesBlowUp)->Unit(benchmark::kMillisecond);

}  // namespace
