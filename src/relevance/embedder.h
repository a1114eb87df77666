// The semantic half of relevance ranking: an Embedder scores documents
// against a query. The engine holds one and hands it to relevance::select;
// the built-in one is DistilledEmbedder (relevance/distilled.h).
//
// Scores are the caller's. An engine shares its embedder by handle and calls it
// from every thread that calls the engine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Scores documents against a query. Implementations hold no mutable state:
// one instance may serve calls on several threads at once.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // Returns one score per document, in document order (an empty list for no
  // documents).
  virtual std::vector<double> semantic(std::string_view query, std::span<const std::string> documents) const = 0;
  // Returns true when the semantic scores replace the lexical ranking
  // instead of being added to it.
  virtual bool dominant() const = 0;
};

}  // namespace hv
