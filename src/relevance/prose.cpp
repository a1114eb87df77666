#include "relevance/prose.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/check.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

namespace hv::prose {
namespace {

// Only the first sentences of a text are judged: this bounds the quadratic
// work of CoverageScorer and the cost of refusing long non-prose texts.
constexpr std::size_t max_sentences = 1000;
constexpr std::size_t min_prose_sentences = 3;
constexpr std::size_t min_terms = 8;
constexpr std::size_t min_words = 8;

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

constexpr std::size_t npos = std::string_view::npos;

// Property bits of the ASCII characters, taken from the Unicode module once
// so that the hot loops need no call per ASCII character.
enum : std::uint8_t { space_bit = 1, alpha_bit = 2, numeric_bit = 4, upper_bit = 8 };

const std::array<std::uint8_t, 128>& ascii_props() {
  static const std::array<std::uint8_t, 128> table = [] {
    std::array<std::uint8_t, 128> t{};
    for (char32_t c = 0; c < 128; ++c) {
      t[c] = static_cast<std::uint8_t>((unicode::is_white_space(c) ? space_bit : 0) |
                                       (unicode::is_alphabetic(c) ? alpha_bit : 0) |
                                       (unicode::is_numeric(c) ? numeric_bit : 0) |
                                       (unicode::is_uppercase(c) ? upper_bit : 0));
    }
    return t;
  }();
  return table;
}

// Reads one character at byte offset i and advances i; ASCII inline.
[[gnu::always_inline]] inline char32_t decode(std::string_view s, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return unicode::next(s, i);
}

// Property tests, answered by the table for ASCII and by the Unicode module
// for everything else.
class Props {
 public:
  Props() : ascii_(ascii_props()) {}
  bool space(char32_t c) const noexcept {
    return c < 128 ? ascii_[c] & space_bit : unicode::properties(c) & unicode::white_space_bit;
  }
  bool alpha(char32_t c) const noexcept { return c < 128 ? ascii_[c] & alpha_bit : unicode::is_alphabetic(c); }
  bool alnum(char32_t c) const noexcept {
    return c < 128 ? ascii_[c] & (alpha_bit | numeric_bit) : unicode::is_alphabetic(c) || unicode::is_numeric(c);
  }
  bool upper(char32_t c) const noexcept { return c < 128 ? ascii_[c] & upper_bit : unicode::is_uppercase(c); }

 private:
  const std::array<std::uint8_t, 128>& ascii_;
};

// Where the bytes that for_each_sentence passes over whole, starting at i,
// stop, sixteen at a time (the loop there goes on byte by byte from the
// answer): at the ASCII white space (tab to carriage return, space), the
// terminators, and white space outside ASCII, led by 0xC2 or 0xE1 to 0xE3.
std::size_t other_run_end(std::string_view text, std::size_t i) noexcept {
#if defined(__SSE2__)
  const char* p = text.data();
  const auto byte = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
  while (text.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned x - lo < n, as min(x - lo, n - 1) == x - lo.
    const auto in_range = [&](int lo, int n) {
      const __m128i d = _mm_sub_epi8(v, byte(lo));
      return _mm_cmpeq_epi8(_mm_min_epu8(d, byte(n - 1)), d);
    };
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(in_range('\t', 5), in_range(0xE1, 3)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, byte(' ')), _mm_cmpeq_epi8(v, byte('.')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, byte('!')), _mm_cmpeq_epi8(v, byte('?'))),
                     _mm_cmpeq_epi8(v, byte(0xC2))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask == 0) {
      i += 16;
      continue;
    }
    i += static_cast<std::size_t>(__builtin_ctz(mask));
    // A character outside ASCII that is no white space (a joiner, a dash)
    // is passed here as the loop there would pass it.
    if (static_cast<unsigned char>(p[i]) < 0x80) return i;
    std::size_t j = i;
    if (unicode::properties(unicode::next(text, j)) & unicode::white_space_bit) return i;
    i = j;
  }
#endif
  return i;
}

// Calls f(sentence) for the first `limit` sentences of the text: the text is
// cut right after every ".", "!", "?" and line feed, each piece is trimmed
// and empty pieces are dropped. The terminators are ASCII, so they never sit
// inside a multi-byte character.
template <class F>
void for_each_sentence(std::string_view text, std::size_t limit, F&& f) {
  const Props props;
  std::size_t count = 0;
  std::size_t start = npos;  // first non-space character of the open piece
  std::size_t end = 0;       // end of its last non-space character
  for (std::size_t i = 0; i < text.size() && count < limit;) {
    const std::size_t at = i;
    const char32_t c = decode(text, i);
    if (props.space(c)) {
      if (c == U'\n' && start != npos) {
        f(text.substr(start, end - start));
        ++count;
        start = npos;
      }
      // With no piece open, a run of white space changes nothing: the
      // ASCII part of it is passed in one step.
      if (start == npos) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
               props.space(static_cast<unsigned char>(text[i])))
          ++i;
      }
      continue;
    }
    if (start == npos) start = at;
    if (c == U'.' || c == U'!' || c == U'?') {
      end = i;
      f(text.substr(start, end - start));
      ++count;
      start = npos;
      continue;
    }
    // Nothing in a run of other characters that are not spaces ends the
    // piece or trims it: the run is passed over whole. Outside ASCII only
    // 0xC2, 0xE1, 0xE2 and 0xE3 lead white space (U+0085, U+00A0, U+1680,
    // U+2000 to U+205F, U+3000), and they never continue a character, so
    // any other byte belongs to a character that is not white space.
    i = other_run_end(text, i);
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80) {
        if (b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3) break;
      } else if (props.space(b) || b == '.' || b == '!' || b == '?') {
        break;
      }
      ++i;
    }
    end = i;
  }
  if (start != npos && count < limit) f(text.substr(start, end - start));
}

// Calls f(term) for every key term of the sentence, repeats included.
template <class F>
void for_each_atom(std::string_view s, F&& f) {
  const Props props;
  std::size_t first = npos;  // first alphanumeric character of the piece
  std::size_t end = 0;       // end of its last alphanumeric character
  bool capital = false;
  bool digit = false;
  auto flush = [&] {
    if (first != npos) {
      const std::size_t len = end - first;
      // A digit is alphanumeric, so any digit of the piece lies inside the
      // stripped term.
      if (len > 5 || digit || (len >= 3 && capital)) f(s.substr(first, len));
    }
    first = npos;
    capital = false;
    digit = false;
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = decode(s, i);
    if (props.space(c)) {
      flush();
      continue;
    }
    if (c >= U'0' && c <= U'9') digit = true;
    if (props.alnum(c)) {
      if (first == npos) {
        first = at;
        capital = props.upper(c);
      }
      end = i;
    }
  }
  flush();
}

// Assigns consecutive ids to distinct terms: an open-addressing table of
// views, used for lookup only (ids follow first appearance).
class TermIds {
 public:
  // Returns the id of the term, giving it the next id when it is new.
  std::uint32_t id(std::string_view term) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    const std::uint64_t h = hash(term);
    for (std::size_t k = h & mask_;; k = (k + 1) & mask_) {
      Slot& slot = slots_[k];
      if (slot.id1 == 0) {
        keys_.push_back(term);
        slot = Slot{static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(h >> 32)};
        return slot.id1 - 1;
      }
      if (slot.tag == static_cast<std::uint32_t>(h >> 32) && keys_[slot.id1 - 1] == term) return slot.id1 - 1;
    }
  }
  std::size_t size() const noexcept { return keys_.size(); }

 private:
  struct Slot {
    std::uint32_t id1 = 0;  // id + 1; 0 marks an empty slot
    std::uint32_t tag = 0;  // high half of the hash
  };

  static std::uint64_t mix(std::uint64_t h) noexcept {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }
  static std::uint64_t hash(std::string_view s) noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = mix(h ^ w);
    }
    if (i < s.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, s.data() + i, s.size() - i);
      h = mix(h ^ w);
    }
    return mix(h);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& o : old) {
      if (o.id1 == 0) continue;
      std::size_t k = hash(keys_[o.id1 - 1]) & mask_;
      while (slots_[k].id1 != 0) k = (k + 1) & mask_;
      slots_[k] = o;
    }
  }

  std::vector<std::string_view> keys_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The key terms of a list of sentences as ids: sentence i holds the
// distinct ids ids[first[i]] .. ids[first[i + 1] - 1], in first-seen order.
struct TermTable {
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> first;
  std::size_t distinct = 0;

  std::span<const std::uint32_t> of(std::size_t i) const noexcept {
    return std::span(ids).subspan(first[i], first[i + 1] - first[i]);
  }
};

TermTable intern(std::span<const std::string_view> sentences) {
  TermTable t;
  t.first.reserve(sentences.size() + 1);
  t.first.push_back(0);
  TermIds ids;
  std::vector<std::size_t> seen_in;  // per id: 1 + the last sentence it was added to
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    for_each_atom(sentences[i], [&](std::string_view term) {
      const std::uint32_t id = ids.id(term);
      if (id == seen_in.size()) seen_in.push_back(0);
      if (seen_in[id] == i + 1) return;
      seen_in[id] = i + 1;
      t.ids.push_back(id);
    });
    t.first.push_back(t.ids.size());
  }
  t.distinct = ids.size();
  return t;
}

std::string join_chosen(const Selection& s, std::string out) {
  for (std::size_t k = 0; k < s.chosen.size(); ++k) {
    if (k) out += '\n';
    out += s.sentences[s.chosen[k]];
  }
  return out;
}

// Returns true when byte offset p of s starts a character as unicode::next
// reads s from the front. A continuation byte is a boundary only when it is
// not inside a well-formed sequence: stray ones decode alone.
bool is_boundary(std::string_view s, std::size_t p) noexcept {
  if (p == 0 || p >= s.size()) return true;
  if ((static_cast<unsigned char>(s[p]) & 0xC0) != 0x80) return true;
  for (std::size_t k = 1; k <= 3 && k <= p; ++k) {
    const auto b = static_cast<unsigned char>(s[p - k]);
    if ((b & 0xC0) == 0x80) continue;
    // A byte that is not a continuation byte never lies inside a
    // well-formed sequence, so decoding from it agrees with the front.
    std::size_t j = p - k;
    unicode::next(s, j);
    return j <= p;
  }
  return true;
}

}  // namespace

bool is_prose(std::string_view sentence) noexcept {
  if (sentence.empty()) return false;
  const char last = sentence.back();
  if (last != '.' && last != '!' && last != '?') return false;
  const Props props;
  std::size_t words = 0;
  std::uint64_t letters_or_space = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < sentence.size();) {
    const char32_t c = decode(sentence, i);
    if (props.space(c)) {
      ++letters_or_space;
      in_word = false;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    if (props.alpha(c)) ++letters_or_space;
  }
  // Characters against bytes: text in a multi-byte script rarely passes.
  return words >= min_words && 4 * letters_or_space >= 3 * std::uint64_t{sentence.size()};
}

Terms atoms(std::string_view sentence) {
  Terms terms;
  for_each_atom(sentence, [&](std::string_view t) { terms.push_back(t); });
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::optional<Selection> select(std::string_view text, std::size_t budget, const ProseScorer& scorer) {
  Selection sel;
  std::uint64_t prose_bytes = 0;
  for_each_sentence(text, max_sentences, [&](std::string_view s) {
    if (!is_prose(s)) return;
    sel.sentences.push_back(s);
    prose_bytes += s.size();
  });
  if (sel.sentences.size() < min_prose_sentences) return std::nullopt;
  // Compared with the whole text, also when only its first sentences were read.
  if (2 * prose_bytes < std::uint64_t{text.size()}) return std::nullopt;
  const TermTable table = intern(sel.sentences);
  if (table.distinct < min_terms) return std::nullopt;

  const std::vector<std::size_t> order = scorer.rank(sel.sentences);
  std::vector<char> offered(sel.sentences.size(), 0);
  std::vector<char> covered(table.distinct, 0);
  std::uint64_t running = 0;
  for (const std::size_t idx : order) {
    HV_CHECK(idx < sel.sentences.size() && !offered[idx]);
    offered[idx] = 1;
    running += sel.sentences[idx].size() + 1;
    // The first sentence of the order is taken whatever its size; the first
    // one that does not fit ends the walk.
    if (!sel.chosen.empty() && running > budget) break;
    sel.chosen.push_back(idx);
    for (const std::uint32_t t : table.of(idx)) {
      if (!covered[t]) {
        covered[t] = 1;
        ++sel.covered;
      }
    }
  }
  if (sel.chosen.empty()) return std::nullopt;
  std::sort(sel.chosen.begin(), sel.chosen.end());
  sel.total = table.distinct;
  return sel;
}

std::optional<std::string> digest(std::string_view text, std::size_t budget) {
  const auto sel = select(text, budget, CoverageScorer());
  if (!sel) return std::nullopt;
  std::string out = std::to_string(sel->sentences.size()) + " sentences, " +
                    std::to_string(sel->chosen.size()) + " shown covering " + std::to_string(sel->covered) +
                    " of " + std::to_string(sel->total) + " key terms\n";
  return join_chosen(*sel, std::move(out));
}

std::optional<std::string> summary(std::string_view text, std::size_t budget, const ProseScorer& scorer) {
  const auto sel = select(text, budget, scorer);
  if (!sel || sel->chosen.size() == sel->sentences.size()) return std::nullopt;
  const std::size_t p = sel->sentences.size();
  const std::size_t c = sel->chosen.size();
  const std::size_t percent = sel->covered * 100 / std::max<std::size_t>(sel->total, 1);
  std::string out = "[prose summary: " + std::to_string(c) + " of " + std::to_string(p) + " sentences kept, ~" +
                    std::to_string(percent) + "% of key terms; " + std::to_string(p - c) +
                    " dropped, call resolve for the full text]\n";
  return join_chosen(*sel, std::move(out));
}

std::optional<std::string> shrink(std::string_view text, std::span<const Span> spans) {
  std::vector<Span> kept;
  for (const Span& s : spans) {
    if (s.start < s.end && s.end <= text.size() && is_boundary(text, s.start) && is_boundary(text, s.end))
      kept.push_back(s);
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> merged;
  for (const Span& s : kept) {
    if (!merged.empty() && s.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  std::size_t kept_bytes = 0;
  std::size_t kept_chars = 0;
  for (const Span& s : merged) {
    kept_bytes += s.end - s.start;
    kept_chars += unicode::length(text.substr(s.start, s.end - s.start));
  }
  if (kept_bytes >= text.size()) return std::nullopt;

  std::string body;
  std::size_t dropped = merged.size() - 1;
  if (merged.front().start > 0) {
    body += ellipsis;
    body += ' ';
    ++dropped;
  }
  for (std::size_t k = 0; k < merged.size(); ++k) {
    if (k) {
      body += ' ';
      body += ellipsis;
      body += ' ';
    }
    body += unicode::trim(text.substr(merged[k].start, merged[k].end - merged[k].start));
  }
  if (merged.back().end < text.size()) {
    body += ' ';
    body += ellipsis;
    ++dropped;
  }
  const std::size_t percent = kept_chars * 100 / unicode::length(text);
  std::string out = "[prose shrunk: ~" + std::to_string(percent) + "% of characters kept, " +
                    std::to_string(dropped) + " spans dropped, call resolve for the full text]\n";
  out += unicode::trim(body);
  return out;
}

}  // namespace hv::prose

namespace hv {

std::vector<std::size_t> CoverageScorer::rank(std::span<const std::string_view> sentences) const {
  const std::size_t n = sentences.size();
  const prose::TermTable table = prose::intern(sentences);

  // Sentences holding each term, so that covering a term lowers the gain of
  // exactly the sentences it appears in.
  std::vector<std::size_t> first(table.distinct + 1, 0);
  for (const std::uint32_t t : table.ids) ++first[t + 1];
  for (std::size_t t = 0; t < table.distinct; ++t) first[t + 1] += first[t];
  std::vector<std::uint32_t> holders(first.back());
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      for (const std::uint32_t t : table.of(i)) holders[fill[t]++] = static_cast<std::uint32_t>(i);
  }

  std::vector<std::size_t> gain(n);
  for (std::size_t i = 0; i < n; ++i) gain[i] = table.of(i).size();
  std::vector<char> covered(table.distinct, 0);
  std::vector<std::size_t> left(n);  // sentences not yet taken, ascending
  for (std::size_t i = 0; i < n; ++i) left[i] = i;

  std::vector<std::size_t> order;
  order.reserve(n);
  while (!left.empty()) {
    std::size_t best = 0;  // position in `left`; strict > keeps ties on the lowest index
    for (std::size_t k = 1; k < left.size(); ++k)
      if (gain[left[k]] > gain[left[best]]) best = k;
    const std::size_t i = left[best];
    // Once no sentence adds a new term, the rest follow in index order.
    if (gain[i] == 0) break;
    order.push_back(i);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    for (const std::uint32_t t : table.of(i)) {
      if (covered[t]) continue;
      covered[t] = 1;
      for (std::size_t h = first[t]; h < first[t + 1]; ++h) --gain[holders[h]];
    }
  }
  order.insert(order.end(), left.begin(), left.end());
  return order;
}

}  // namespace hv
