// Prose selection: picks the few sentences of a running text that carry most
// of its key terms, and renders them as the offload preview's prose digest, a
// bracketed summary, or a shrink of a text to given byte ranges.
//
// A Selection's sentences and the terms of atoms() view the text given; other
// results are the caller's. The functions keep no state: safe from any thread
// at once. An engine calls its shrinker from every thread that calls it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::prose {

// A byte range [start, end) of a text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The sentences of a text that read as prose and the ones chosen among them.
// The sentence views point into the text given to select() and live as long
// as it does.
struct Selection {
  std::vector<std::string_view> sentences;  // prose sentences, in text order
  std::vector<std::size_t> chosen;          // indices into sentences, ascending, never empty
  std::size_t covered = 0;                  // distinct key terms of the chosen sentences
  std::size_t total = 0;                    // distinct key terms of all prose sentences
};

// Key terms of a sentence: distinct views into it, sorted by bytes.
using Terms = std::vector<std::string_view>;

}  // namespace hv::prose

namespace hv {

// Orders sentences for selection. Implementations hold no mutable state.
class ProseScorer {
 public:
  virtual ~ProseScorer() = default;
  // Returns the indices of the sentences in the order they are offered to
  // the selection: each within the list, none twice.
  virtual std::vector<std::size_t> rank(std::span<const std::string_view> sentences) const = 0;
};

// Greedy coverage: each next sentence is the one adding the most key terms
// not yet covered (ties to the lowest index); those adding none follow in
// index order.
class CoverageScorer final : public ProseScorer {
 public:
  std::vector<std::size_t> rank(std::span<const std::string_view> sentences) const override;
};

// Picks the byte ranges of a block text worth keeping. The library has no
// implementation of its own; the engine may be handed one.
class ProseShrinker {
 public:
  virtual ~ProseShrinker() = default;
  // Returns the ranges to keep (in any order, possibly overlapping or out of
  // bounds), or nothing when the shrinker has no opinion on the text.
  virtual std::optional<std::vector<prose::Span>> keep_spans(std::string_view text) const = 0;
};

}  // namespace hv

namespace hv::prose {

// Splits the text into sentences, keeps the prose ones among the first 1000
// and chooses sentences in the scorer's order until the byte budget is spent
// (the first always). Returns nothing when the text has fewer than 3 prose
// sentences, when they make up less than half of its bytes, or when they
// hold fewer than 8 distinct key terms.
[[nodiscard]] std::optional<Selection> select(std::string_view text, std::size_t budget,
                                              const ProseScorer& scorer);

// Returns true when the sentence ends in ".", "!" or "?", has at least 8
// words and is at least three quarters letters and white space by bytes.
[[nodiscard]] bool is_prose(std::string_view sentence) noexcept;

// Returns the key terms of a sentence: its white-space separated words
// stripped of non-alphanumeric characters at both ends, kept when longer
// than 5 bytes, holding an ASCII digit, or of at least 3 bytes and
// capitalised.
[[nodiscard]] Terms atoms(std::string_view sentence);

// Returns the prose digest of a text: a header line counting sentences and
// key terms, then the sentences chosen by CoverageScorer under the byte
// budget, one per line; nothing when select() gives nothing.
[[nodiscard]] std::optional<std::string> digest(std::string_view text, std::size_t budget);

// Returns a bracketed summary of the sentences the scorer's selection keeps,
// or nothing when there is no selection or it keeps every prose sentence.
[[nodiscard]] std::optional<std::string> summary(std::string_view text, std::size_t budget,
                                                 const ProseScorer& scorer);

// Returns the text cut down to the valid spans (merged, joined with
// ellipses) under a bracketed header, or nothing when no span is valid or
// the spans keep the whole text.
[[nodiscard]] std::optional<std::string> shrink(std::string_view text, std::span<const Span> spans);

}  // namespace hv::prose
