// Relevance ranking and the embedding model on any bytes: the first line is
// the query, every further line a document. No crash; one finite,
// non-negative lexical score per document; a selection that is ascending,
// in range and at most k long; every encoding a unit vector or zeros.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relevance/distilled.h"
#include "relevance/relevance.h"

namespace {

class ZeroEmbedder final : public hv::Embedder {
 public:
  std::vector<double> semantic(std::string_view, std::span<const std::string> documents) const override {
    return std::vector<double>(documents.size(), 0.0);
  }
  bool dominant() const override { return false; }
};

void check_selection(const std::vector<std::size_t>& kept, std::size_t n, std::size_t k) {
  if (kept.size() > k) std::abort();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] >= n || (i > 0 && kept[i] <= kept[i - 1])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const std::string_view query = text.substr(0, nl);
  std::vector<std::string> docs;
  for (std::size_t pos = nl; pos != std::string_view::npos && docs.size() < 64;) {
    const std::size_t next = text.find('\n', pos + 1);
    docs.emplace_back(text.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    pos = next;
  }
  const std::size_t k = docs.size() / 2;

  const ZeroEmbedder none;
  const std::vector<double> s = hv::relevance::rank(docs, query, none);
  if (s.size() != docs.size()) std::abort();
  for (double x : s) {
    if (!std::isfinite(x) || x < 0) std::abort();
  }
  check_selection(hv::relevance::select(docs, query, k, none), docs.size(), k);

  const hv::DistilledEmbedder model;
  const std::vector<double> m = model.semantic(query, docs);
  if (m.size() != docs.size()) std::abort();
  for (double x : m) {
    if (!(std::fabs(x) <= 1.001)) std::abort();
  }
  check_selection(hv::relevance::select(docs, query, k, model), docs.size(), k);

  const hv::distilled::Vector v = hv::distilled::encode(text);
  const double norm = hv::distilled::dot(v, v);
  if (norm != 0.0 && std::fabs(norm - 1.0) > 1e-3) std::abort();
  return 0;
}
