// The built-in static embedding model: a WordPiece vocabulary and a table of
// int8-quantised 256-dimensional token vectors, both assembled into the
// library (data/distilled_vocab.txt, data/distilled_weights.bin, made by
// tools/gen_distilled.mjs). A text encodes to the normalised mean of its
// token vectors; DistilledEmbedder ranks documents by cosine to the query.
//
// Vectors, ids and words are the caller's; a Model views its vocabulary text.
// The embedded model is built once, under thread-safe one-time initialisation,
// then only read: everything here is safe from any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relevance/embedder.h"

namespace hv::distilled {

inline constexpr std::size_t dims = 256;
inline constexpr std::uint32_t row_count = 29525;
// Header (row count, dimension), then per row a float32 scale and dims int8.
inline constexpr std::size_t header_bytes = 8;
inline constexpr std::size_t row_bytes = 4 + dims;
inline constexpr std::size_t weights_bytes = header_bytes + row_bytes * row_count;
// A word of more characters than this is unknown without any lookup.
inline constexpr std::size_t max_word_chars = 100;

using Vector = std::array<float, dims>;

// The vocabulary's lookup structures, built once and then only read. The
// keys are views into the vocabulary text, which must outlive the model.
struct Model {
  std::unordered_map<std::string_view, std::uint32_t> vocab;  // entry -> id (its line number)
  unsigned rows = row_count;
  std::uint32_t unk = 0;        // id of "[UNK]", 0 when the vocabulary lacks it
  std::size_t longest = 0;      // bytes of the longest entry: no longer candidate can match
};

// Builds a model from a vocabulary text: lines split at "\n" (one "\r" before
// it dropped), numbered from 0; empty lines keep their number but no entry.
[[nodiscard]] Model build(std::string_view vocabulary);

// Returns the process-wide model over the embedded vocabulary, building it on
// first use (thread-safe; it is never released).
[[nodiscard]] const Model& model();

// Returns the embedded vocabulary text and weight table (static data).
[[nodiscard]] std::string_view vocabulary_text() noexcept;
[[nodiscard]] std::span<const std::uint8_t> weight_table() noexcept;

// Splits a text into lower-cased words: runs of Alphabetic or numeric
// characters; every other character that is not White_Space is a word of
// its own.
[[nodiscard]] std::vector<std::string> words(std::string_view text);

// Returns the vocabulary ids of a text: each word split greedily into the
// longest vocabulary pieces ("##" marks a piece after the first), or the
// single id model.unk when some part of it has no piece.
[[nodiscard]] std::vector<std::uint32_t> ids(const Model& model, std::string_view text);

// Returns the unit-length mean of the token vectors of the text, or all
// zeros when the text has no token. `weights` is a table in the embedded
// layout with at least model.rows rows; an id past it adds a zero row.
[[nodiscard]] Vector encode(const Model& model, std::span<const std::uint8_t> weights, std::string_view text);

// encode() with the embedded model and table.
[[nodiscard]] Vector encode(std::string_view text);

// Returns the dot product, summed in element order in float, widened.
[[nodiscard]] double dot(const Vector& a, const Vector& b) noexcept;

}  // namespace hv::distilled

namespace hv {

// Cosine similarity under the embedded model; dominant, so its scores
// replace the lexical ranking. Holds no data; every call encodes afresh.
class DistilledEmbedder final : public Embedder {
 public:
  std::vector<double> semantic(std::string_view query, std::span<const std::string> documents) const override;
  bool dominant() const override { return true; }
};

}  // namespace hv
