// Relevance ranking: scores short documents (rows of a JSON array, say)
// against a question and selects the few worth keeping. The engine's
// query-aware split calls select(); scores come from the Embedder when it is
// dominant, else from BM25 with one pass of pseudo-relevance feedback and a
// character-trigram bonus, plus the embedder's scores. Nothing is cached
// between calls.
//
// Results are the caller's. Safe from any number of threads at once, with an
// embedder that allows it (embedder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relevance/embedder.h"

namespace hv::relevance {

// Returns the word tokens of a text in order, repeats kept: the runs of
// Unicode Alphabetic or numeric characters of at least 3 bytes, each
// lower-cased as a string (full mappings, final sigma).
[[nodiscard]] std::vector<std::string> tokens(std::string_view text);

// Removes every token equal to an earlier one; first occurrences keep their
// order.
void unique(std::vector<std::string>& tokens);

// A trigram: three code points packed 21 bits each, the first highest.
using Trigram = std::uint64_t;

// Returns the sorted, distinct trigrams of the tokens: every window of three
// consecutive characters within one token.
[[nodiscard]] std::vector<Trigram> trigrams(std::span<const std::string> tokens);

// The tokens of a list of documents, interned: words holds each distinct
// token once, sorted by bytes, and document i is ids[starts[i] ..
// starts[i + 1]), indices into words in text order.
struct Corpus {
  std::vector<std::string> words;
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> starts;  // one more than the documents

  [[nodiscard]] std::size_t size() const noexcept { return starts.empty() ? 0 : starts.size() - 1; }
  [[nodiscard]] std::span<const std::uint32_t> document(std::size_t i) const noexcept {
    return {ids.data() + starts[i], starts[i + 1] - starts[i]};
  }
  // Returns the id of a token, or words.size() when no document has it.
  [[nodiscard]] std::uint32_t find(std::string_view token) const noexcept;
};

// Tokenises every document and interns the tokens.
[[nodiscard]] Corpus corpus(std::span<const std::string> documents);

// A weighted term; id is as Corpus::find gives it (a term no document has
// scores nothing).
struct Term {
  std::uint32_t id = 0;
  double weight = 1.0;
};

// Returns the BM25 score (k1 1.5, b 0.75, the term weight multiplying idf)
// of every document of the corpus for the terms, adding the terms' parts in
// term-list order. Requires: lengths has one entry per document.
[[nodiscard]] std::vector<double> bm25(const Corpus& docs, std::span<const double> lengths, double avgdl,
                                       std::span<const Term> terms);

// Returns the lexical scores: BM25 for the unique query tokens, a second
// BM25 with up to 8 feedback terms from the 3 best documents, the trigram
// bonus, plus the embedder's semantic scores. Requires: q is the unique
// query tokens, not empty.
[[nodiscard]] std::vector<double> rank_lexical(std::span<const std::string> documents, std::string_view query,
                                               std::span<const std::string> q, const Embedder& embedder);

// Returns one score per document: empty for no documents, all 0.0 when the
// query has no token, the embedder's scores when it is dominant, else
// rank_lexical.
[[nodiscard]] std::vector<double> rank(std::span<const std::string> documents, std::string_view query,
                                       const Embedder& embedder);

// Returns the indices (ascending, at most k) of the best-scoring documents
// whose score is at least 0.15 of the best positive score; empty when no
// score is positive. A NaN score is never selected.
[[nodiscard]] std::vector<std::size_t> select(std::span<const std::string> documents, std::string_view query,
                                              std::size_t k, const Embedder& embedder);

}  // namespace hv::relevance
