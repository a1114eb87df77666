// Prose digests of about 1 MB of text, with the preview's budget of a
// quarter of the text. Long sentences let the first 1000 sentences hold the
// whole text (the full selection runs); ordinary sentences and log lines are
// refused after the first 1000 sentences.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "relevance/prose.h"

namespace {

// Sixty-four words, among them capitalised words, numbers and words with non-ASCII UTF-8 letters,
// so the text holds multi-byte characters.
const char* const words[] = {
    "the",      "offload",   "store",     "keeps",    "every",     "block",     "behind",   "a",
    "marker",   "and",       "readers",   "resolve",  "it",        "when",      "they",     "need",
    "detail",   "Halvorn",   "compresses", "verbose", "outputs",   "before",    "sending",  "them",
    "to",       "Providers", "charge",    "for",      "tokens",    "so",        "smaller",  "requests",
    "cost",     "less",      "Agents",    "call",     "tools",     "whose",     "results",  "often",
    "repeat",   "fields",    "columns",   "rows",     "v2",        "2024",      "Engines",  "with",
    "careful",  "admission", "checks",    "reject",   "lossy",     "candidates", "of",      "Tables",
    "über",     "Zürich",    "naïve",     "café",     "déjà",      "Ärger",     "in",       "on",
};

// Sentences of words_per_sentence words from the given seed: a comma before about one word in 23,
// "!" ending about one sentence in 11, and a blank line after about one in 7. The size is checked
// per sentence, so the text passes target by at most one sentence.
std::string prose(std::size_t target, std::size_t words_per_sentence, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < target) {
    for (std::size_t w = 0; w < words_per_sentence; ++w) {
      if (w) s += (rng() % 23 == 0) ? ", " : " ";
      s += words[rng() % std::size(words)];
    }
    s += (rng() % 11 == 0) ? "!" : ".";
    s += (rng() % 7 == 0) ? "\n\n" : " ";
  }
  return s;
}

// One log line per request with no sentence-ending punctuation; the seconds field is i % 60
// without padding.
std::string logs(std::size_t target) {
  std::mt19937_64 rng(7);
  std::string s;
  for (std::size_t i = 0; s.size() < target; ++i)
    s += "2024-05-01T12:00:" + std::to_string(i % 60) + " worker " + std::to_string(rng() % 16) +
         " handled request " + std::to_string(rng()) + " in " + std::to_string(rng() % 900) + " ms\n";
  return s;
}

void run_digest(benchmark::State& state, const std::string& text, bool applies) {
  // A quarter of the text with a floor of 400 bytes: 262,144 for 1 MiB and 25,600 for 100 KiB.
  const std::size_t budget = std::max<std::size_t>(400, static_cast<std::size_t>(static_cast<double>(text.size()) * 0.25));
  // The untimed first call must agree with applies, so a corpus that takes the other path is
  // reported instead of timed.
  if (hv::prose::digest(text, budget).has_value() != applies) {
    state.SkipWithError("corpus does not behave as intended");
    return;
  }
  for (auto _ : state) {
    auto d = hv::prose::digest(text, budget);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DigestLongSentences(benchmark::State& state) {
  // The words average about 6.3 bytes with their separator, so a 170-word sentence takes about
  // 1,075 bytes and 1000 sentences pass the 1,048,576 bytes generated.
  static const std::string text = prose(1u << 20, 170, 1);
  run_digest(state, text, true);
}
BENCHMARK(BM_DigestLongSentences)->Unit(benchmark::kMillisecond);

void BM_DigestShortSentences100K(benchmark::State& state) {
  // 102,400 bytes at about 103 bytes per 16-word sentence make roughly 1,000 sentences, and a
  // digest is expected.
  static const std::string text = prose(100u << 10, 16, 2);
  run_digest(state, text, true);
}
BENCHMARK(BM_DigestShortSentences100K)->Unit(benchmark::kMicrosecond);

void BM_DigestShortSentencesRefused(benchmark::State& state) {
  // The same sentence length over 1 MiB makes about 10,000 sentences, so the digest is expected to
  // refuse.
  static const std::string text = prose(1u << 20, 16, 3);
  run_digest(state, text, false);
}
BENCHMARK(BM_DigestShortSentencesRefused)->Unit(benchmark::kMicrosecond);

void BM_DigestLogRefused(benchmark::State& state) {
  static const std::string text = logs(1u << 20);
  run_digest(state, text, false);
}
BENCHMARK(BM_DigestLogRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
