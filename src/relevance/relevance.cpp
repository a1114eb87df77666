/*
 * Scores short documents against a query by lexical relevance plus an embedder's semantic scores,
 * then keeps the best few. rank() tokenises and deduplicates the query, then either returns the
 * embedder's scores or runs rank_lexical, which interns the documents into a Corpus, scores them
 * with BM25, and adds up to 8 feedback terms from the first pass. It then scores again with BM25,
 * adds the trigram bonus and finally adds the semantic scores. select() turns those scores into a
 * short ascending index list. Every buffer is local to a call.
 */
#include "relevance/relevance.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "platform/check.h"
#include "unicode/unicode.h"

namespace hv::relevance {
namespace {

// k1_plus_1 and one_minus_b are k1 + 1 and 1 - b, precomputed for the BM25 term in bm25().
constexpr double k1_plus_1 = 2.5;
constexpr double k1 = 1.5;
constexpr double b = 0.75;
constexpr double one_minus_b = 0.25;
constexpr std::size_t feedback_documents = 3;
constexpr std::size_t feedback_terms = 8;
constexpr double feedback_weight = 0.4;
// Floor for the feedback normaliser so a peak weight near zero cannot divide by zero.
constexpr double min_feedback_peak = 1e-9;
constexpr double trigram_min_coverage = 0.34;
constexpr double trigram_weight = 0.6;
constexpr double select_fraction = 0.15;
constexpr std::size_t min_token_bytes = 3;

bool is_word_char(char32_t c) noexcept {
  return (unicode::properties(c) & (unicode::alphabetic_bit | unicode::numeric_bit)) != 0;
}

// Lower-cases one token. Pure ASCII needs no table; anything else takes the
// string mapping, whose final-sigma rule looks only inside the token.
void append_lower(std::string_view piece, std::string& out) {
  // The ASCII test runs over bytes, so one non-ASCII byte sends the whole token to the string
  // mapping.
  if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : piece) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    out += unicode::to_lower(piece);
  }
}

// Calls emit(piece) for every run of word characters of at least 3 bytes,
// in text order. Bytes that are not UTF-8 read as U+FFFD, which separates.
template <class Emit>
void each_piece(std::string_view text, Emit&& emit) {
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < text.size()) {
    // at is the byte offset before decoding, so run lengths and substrings are in bytes: "né" is 3
    // bytes and is kept, although it has 2 characters.
    const std::size_t at = i;
    const char32_t c = unicode::next(text, i);
    if (is_word_char(c)) {
      if (!in_word) {
        start = at;
        in_word = true;
      }
    } else if (in_word) {
      in_word = false;
      if (at - start >= min_token_bytes) emit(text.substr(start, at - start));
    }
  }
  // A run that reaches the end of the text is emitted here, since no separator follows it.
  if (in_word && text.size() - start >= min_token_bytes) emit(text.substr(start));
}

// Code points fit in 21 bits, so three of them fill the low 63 bits without overlap and compare in
// character order.
Trigram pack(char32_t a, char32_t b2, char32_t c) noexcept {
  return (Trigram{a} << 42) | (Trigram{b2} << 21) | Trigram{c};
}

// Calls emit(trigram) for every window of three characters of the token
// (repeats included).
template <class Emit>
void each_trigram(std::string_view token, Emit&& emit) {
  char32_t w[3] = {0, 0, 0};
  std::size_t seen = 0;
  std::size_t i = 0;
  while (i < token.size()) {
    w[0] = w[1];
    w[1] = w[2];
    w[2] = unicode::next(token, i);
    // No window is emitted until three code points have been decoded: "cat" gives one trigram,
    // "at" none, and a 3-byte token holding one code point gives none.
    if (++seen >= 3) emit(pack(w[0], w[1], w[2]));
  }
}

// Number of documents holding each word at least once.
std::vector<double> document_frequencies(const Corpus& docs) {
  std::vector<double> df(docs.words.size(), 0.0);
  // last[id] holds the last document that counted the word, so repeats inside a document add once;
  // the initial maximum value never equals a document index.
  std::vector<std::size_t> last(docs.words.size(), static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < docs.size(); ++i) {
    for (std::uint32_t id : docs.document(i)) {
      if (last[id] != i) {
        last[id] = i;
        df[id] += 1.0;
      }
    }
  }
  return df;
}

// The argument of log is always above 1 while df is at most n, so idf stays positive: with n 10,
// df 1 gives ln(7.33) ≈ 1.99 and df 10 gives ln(1.048) ≈ 0.047.
double idf(double n, double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1.0); }

// Expansion terms from the best first-pass documents: the tokens of up to
// three of them that are not query terms, weighted by count times idf,
// strongest 8 first. Counts are gathered in first-seen order, so equal
// weights keep a stable, repeatable order.
std::vector<Term> feedback(const Corpus& docs, std::span<const double> s1, std::span<const Term> query_terms) {
  std::vector<std::size_t> best;
  for (std::size_t i = 0; i < s1.size(); ++i) {
    if (s1[i] > 0) best.push_back(i);
  }
  // Descending by first-pass score; the stable sort leaves equal scores in document-index order,
  // so the lower index wins the cut to 3.
  std::stable_sort(best.begin(), best.end(), [&](std::size_t x, std::size_t y) { return s1[x] > s1[y]; });
  if (best.size() > feedback_documents) best.resize(feedback_documents);
  if (best.empty()) return {};

  std::vector<bool> in_query(docs.words.size(), false);
  for (const Term& t : query_terms) {
    // Query tokens absent from the corpus carry the id words.size(), which would index past
    // in_query.
    if (t.id < in_query.size()) in_query[t.id] = true;
  }
  std::vector<double> count(docs.words.size(), 0.0);
  std::vector<std::uint32_t> order;
  for (std::size_t i : best) {
    for (std::uint32_t id : docs.document(i)) {
      if (in_query[id]) continue;
      // A zero count marks a word not yet seen in these documents, so order lists each candidate
      // once, in first-seen order.
      if (count[id] == 0.0) order.push_back(id);
      count[id] += 1.0;
    }
  }

  const std::vector<double> df = document_frequencies(docs);
  const double n = static_cast<double>(docs.size());
  std::vector<Term> weighted;
  for (std::uint32_t id : order) {
    const double w = count[id] * std::max(idf(n, df[id]), 0.0);
    if (w > 0) weighted.push_back({id, w});
  }
  std::stable_sort(weighted.begin(), weighted.end(), [](const Term& x, const Term& y) { return x.weight > y.weight; });
  if (weighted.size() > feedback_terms) weighted.resize(feedback_terms);
  if (weighted.empty()) return {};
  const double peak = std::max(weighted.front().weight, min_feedback_peak);
  // Scales so the strongest term gets 0.4 and the rest keep their ratio: weights 6 and 3 become
  // 0.4 and 0.2.
  for (Term& t : weighted) t.weight = (t.weight * feedback_weight) / peak;
  return weighted;
}

// Adds cov × 0.6 to each document whose tokens hold at least 0.34 of the
// query's distinct trigrams. Each distinct word's hits are found once, then
// documents only union their words' hit lists.
void add_trigram_bonus(const Corpus& docs, std::span<const std::string> q, std::vector<double>& s) {
  const std::vector<Trigram> query = trigrams(q);
  if (query.empty()) return;
  // Compressed hit lists: the distinct query-trigram indices of word w are hits[hit_starts[w] ..
  // hit_starts[w + 1]).
  std::vector<std::uint32_t> hit_starts(docs.words.size() + 1, 0);
  std::vector<std::uint32_t> hits;
  std::vector<std::size_t> stamp(query.size(), static_cast<std::size_t>(-1));
  for (std::size_t w = 0; w < docs.words.size(); ++w) {
    each_trigram(docs.words[w], [&](Trigram t) {
      const auto it = std::lower_bound(query.begin(), query.end(), t);
      if (it == query.end() || *it != t) return;
      const auto k = static_cast<std::size_t>(it - query.begin());
      // stamp[k] == w means trigram k was already recorded for this word, so a repeated window
      // such as in "aaaa" is listed once.
      if (stamp[k] == w) return;
      stamp[k] = w;
      hits.push_back(static_cast<std::uint32_t>(k));
    });
    hit_starts[w + 1] = static_cast<std::uint32_t>(hits.size());
  }
  // The stamps now hold word indices; without this reset a word index equal to a document index
  // would make that document skip a trigram as already counted.
  std::fill(stamp.begin(), stamp.end(), static_cast<std::size_t>(-1));
  const double total = static_cast<double>(query.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::size_t found = 0;
    for (std::uint32_t id : docs.document(i)) {
      for (std::uint32_t h = hit_starts[id]; h < hit_starts[id + 1]; ++h) {
        if (stamp[hits[h]] != i) {
          stamp[hits[h]] = i;
          ++found;
        }
      }
    }
    const double cov = static_cast<double>(found) / total;
    // With 10 query trigrams, a document covering 4 gets 0.4 × 0.6 = 0.24 added; one covering 3
    // (0.3) gets nothing.
    if (cov >= trigram_min_coverage) s[i] = cov * trigram_weight + s[i];
  }
}

std::vector<double> checked_semantic(const Embedder& embedder, std::string_view query,
                                     std::span<const std::string> documents) {
  std::vector<double> s = embedder.semantic(query, documents);
  // Callers index the semantic scores by document, so the embedder must return exactly one per
  // document.
  HV_CHECK(s.size() == documents.size());
  return s;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  each_piece(text, [&](std::string_view piece) {
    // Each token is lower-cased straight into its new string, with no temporary copy.
    out.emplace_back();
    append_lower(piece, out.back());
  });
  return out;
}

void unique(std::vector<std::string>& tokens) {
  // Queries are short; a sorted index of the kept tokens stays cheap and
  // needs no hashing of input text.
  std::vector<std::string> kept;
  std::vector<std::string_view> seen;
  kept.reserve(tokens.size());
  for (std::string& t : tokens) {
    const auto it = std::lower_bound(seen.begin(), seen.end(), std::string_view(t));
    // seen is kept sorted, so the binary search finds a repeat: "the cat the" leaves "the", "cat".
    if (it != seen.end() && *it == t) continue;
    kept.push_back(std::move(t));
    // Views into kept would dangle on reallocation: the reserve above keeps
    // them valid.
    seen.insert(std::lower_bound(seen.begin(), seen.end(), std::string_view(kept.back())),
                std::string_view(kept.back()));
  }
  tokens = std::move(kept);
}

std::vector<Trigram> trigrams(std::span<const std::string> tokens) {
  std::vector<Trigram> out;
  for (const std::string& t : tokens) each_trigram(t, [&](Trigram g) { out.push_back(g); });
  // Sorting and deduplicating give the set that add_trigram_bonus searches with lower_bound.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint32_t Corpus::find(std::string_view token) const noexcept {
  // The binary search relies on words being sorted by bytes, as corpus() builds it.
  const auto it = std::lower_bound(words.begin(), words.end(), token,
                                   [](const std::string& w, std::string_view t) { return std::string_view(w) < t; });
  if (it == words.end() || *it != token) return static_cast<std::uint32_t>(words.size());
  return static_cast<std::uint32_t>(it - words.begin());
}

Corpus corpus(std::span<const std::string> documents) {
  // All tokens go into one buffer; interning sorts their views, so no input
  // text is ever hashed.
  std::string arena;
  struct Piece {
    std::size_t offset;
    std::size_t length;
  };
  // Pieces store offsets rather than views because the arena reallocates as it grows; views are
  // formed only after all appending is done.
  std::vector<Piece> pieces;
  Corpus c;
  c.starts.reserve(documents.size() + 1);
  for (const std::string& d : documents) {
    // Each document's start is pushed before its tokens, and one final entry closes the last
    // document, so document(i) is always a valid range.
    c.starts.push_back(pieces.size());
    each_piece(d, [&](std::string_view piece) {
      const std::size_t at = arena.size();
      append_lower(piece, arena);
      pieces.push_back({at, arena.size() - at});
    });
  }
  c.starts.push_back(pieces.size());

  auto view = [&](std::size_t p) { return std::string_view(arena).substr(pieces[p].offset, pieces[p].length); };
  std::vector<std::uint32_t> order(pieces.size());
  std::iota(order.begin(), order.end(), 0u);
  // Sorting token positions by text puts equal tokens next to each other, and ids then follow
  // sorted word order.
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return view(x) < view(y); });
  c.ids.assign(pieces.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    // A new word begins at each change of text: for "Cat dog" and "dog", words is [cat, dog], ids
    // [0, 1, 1] and starts [0, 2, 3].
    if (k == 0 || view(order[k]) != view(order[k - 1])) c.words.emplace_back(view(order[k]));
    c.ids[order[k]] = static_cast<std::uint32_t>(c.words.size() - 1);
  }
  return c;
}

std::vector<double> bm25(const Corpus& docs, std::span<const double> lengths, double avgdl,
                         std::span<const Term> terms) {
  HV_CHECK(lengths.size() == docs.size());
  const double n = static_cast<double>(docs.size());
  const std::vector<double> df = document_frequencies(docs);
  std::vector<double> term_idf(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    term_idf[t] = idf(n, terms[t].id < df.size() ? df[terms[t].id] : 0.0);
  }
  std::vector<double> tf(docs.words.size(), 0.0);
  std::vector<double> s(docs.size(), 0.0);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto doc = docs.document(i);
    // tf is one dense array shared by all documents: counts are added for this document and reset
    // at the end of the loop.
    for (std::uint32_t id : doc) tf[id] += 1.0;
    double score = 0.0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const double f = terms[t].id < tf.size() ? tf[terms[t].id] : 0.0;
      if (f > 0) {
        // Example: f 2, length 10, avgdl 5 and weight 1 give 5·idf / ((1.5 + 0.25)·1.5 + 2) =
        // 5·idf / 4.625 ≈ 1.08·idf.
        score += (f * k1_plus_1) * (term_idf[t] * terms[t].weight) / (((b * lengths[i]) / avgdl + one_minus_b) * k1 + f);
      }
    }
    s[i] = score;
    // Only this document's ids are zeroed, so the reset costs its length, not the vocabulary size.
    for (std::uint32_t id : doc) tf[id] = 0.0;
  }
  return s;
}

std::vector<double> rank_lexical(std::span<const std::string> documents, std::string_view query,
                                 std::span<const std::string> q, const Embedder& embedder) {
  const Corpus docs = corpus(documents);
  const std::size_t n = docs.size();
  std::vector<double> lengths(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    lengths[i] = static_cast<double>(docs.document(i).size());
    sum += lengths[i];
  }
  double avgdl = sum / static_cast<double>(n);
  // Corpora with no tokens give 0 and would divide by zero in bm25; this also catches NaN and
  // raises any average below 1 to 1.
  if (!(avgdl > 1.0)) avgdl = 1.0;

  std::vector<Term> terms;
  terms.reserve(q.size() + feedback_terms);
  for (const std::string& t : q) terms.push_back({docs.find(t), 1.0});
  const std::vector<double> s1 = bm25(docs, lengths, avgdl, terms);
  // Feedback reads the first-pass scores, so the second BM25 pass must come after it; feedback
  // terms are appended after the query terms.
  for (const Term& t : feedback(docs, s1, terms)) terms.push_back(t);
  std::vector<double> s = bm25(docs, lengths, avgdl, terms);

  add_trigram_bonus(docs, q, s);

  const std::vector<double> semantic = checked_semantic(embedder, query, documents);
  // The lexical score and the semantic score are added without any weighting.
  for (std::size_t i = 0; i < n; ++i) s[i] = semantic[i] + s[i];
  return s;
}

std::vector<double> rank(std::span<const std::string> documents, std::string_view query, const Embedder& embedder) {
  std::vector<std::string> q = tokens(query);
  unique(q);
  // The query is tokenised before the empty-document check, but neither branch depends on that
  // order.
  if (documents.empty()) return {};
  if (q.empty()) return std::vector<double>(documents.size(), 0.0);
  if (embedder.dominant()) return checked_semantic(embedder, query, documents);
  return rank_lexical(documents, query, q, embedder);
}

std::vector<std::size_t> select(std::span<const std::string> documents, std::string_view query, std::size_t k,
                                const Embedder& embedder) {
  const std::vector<double> s = rank(documents, query, embedder);
  if (s.empty()) return {};
  double best = 0.0;
  for (double x : s) {
    // best starts at 0, so only positive scores can raise it.
    if (x > best) best = x;  // a NaN never wins a comparison
  }
  if (!(best > 0)) return {};
  // With a best score of 2.0, documents need at least 0.3; a NaN fails the comparison and is
  // dropped.
  const double threshold = best * select_fraction;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= threshold) kept.push_back(i);
  }
  // Descending by score with ties kept in index order; after truncation to k, the indices are
  // sorted ascending again, and k 0 gives an empty list.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t x, std::size_t y) { return s[x] > s[y]; });
  if (kept.size() > k) kept.resize(k);
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace hv::relevance
