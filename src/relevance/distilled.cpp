/*
 * Turns text into an embedding in three steps: split lower-cases the text and cuts it into words,
 * word_pieces maps each word to vocabulary ids by greedy longest match, and encode averages the
 * dequantised weight rows of those ids and scales the mean to unit length. model() builds the
 * lookup map over the linked-in vocabulary once, after checking the weight table's size.
 * DistilledEmbedder encodes the query once and each document afresh, then scores each document by
 * the dot product of the two vectors.
 */
#include "relevance/distilled.h"

#include <cmath>
#include <cstring>

#include "platform/check.h"
#include "unicode/unicode.h"

// Each start and end pair bounds one linked-in blob; vocabulary_text and weight_table take its
// length as end minus start.
extern "C" const unsigned char hv_distilled_vocab[];
extern "C" const unsigned char hv_distilled_vocab_end[];
extern "C" const unsigned char hv_distilled_weights[];
extern "C" const unsigned char hv_distilled_weights_end[];

namespace hv::distilled {
namespace {

constexpr std::string_view unk_entry = "[UNK]";
constexpr std::string_view continuation = "##";

// Words of a text as byte ranges of one lower-cased buffer.
struct Split {
  std::string text;
  // Entries come in pairs: bounds[2k] and bounds[2k + 1] are the start and end of word k in text.
  std::vector<std::size_t> bounds;  // start, end of each word
};

// open tells whether the last word in text is still unclosed, so an alphanumeric character extends
// it; any other character that is not white space closes it and becomes a one-character word, so
// "a.b" gives "a", "." and "b".
void append_word_char(char32_t c, Split& out, bool& open) {
  const std::uint8_t p = unicode::properties(c);
  if (p & unicode::white_space_bit) {
    if (open) out.bounds.push_back(out.text.size());
    open = false;
  } else if (p & (unicode::alphabetic_bit | unicode::numeric_bit)) {
    if (!open) out.bounds.push_back(out.text.size());
    open = true;
    unicode::append_utf8(c, out.text);
  } else {
    if (open) out.bounds.push_back(out.text.size());
    out.bounds.push_back(out.text.size());
    unicode::append_utf8(c, out.text);
    out.bounds.push_back(out.text.size());
    open = false;
  }
}

// Each character is replaced by its own lower-case mapping (no context, so
// a capital sigma is always σ); each character of the mapping is then
// classed on its own.
void split(std::string_view text, Split& out) {
  out.text.clear();
  out.bounds.clear();
  out.text.reserve(text.size());
  bool open = false;
  std::string mapped;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = unicode::next(text, i);
    if (c < 0x80) {
      append_word_char(c >= 'A' && c <= 'Z' ? c + 0x20 : c, out, open);
    } else if (unicode::properties(c) & unicode::lowers_bit) {
      mapped.clear();
      unicode::append_lower(c, mapped);
      for (std::size_t j = 0; j < mapped.size();) append_word_char(unicode::next(mapped, j), out, open);
    } else {
      append_word_char(c, out, open);
    }
  }
  // Closes a word still open at the end, so that bounds keeps its pairs.
  if (open) out.bounds.push_back(out.text.size());
}

// Appends the WordPiece ids of one word: greedy longest match from the
// left, continuation pieces looked up with their "##". Candidates longer
// than the longest entry are never tried; they could not match.
void word_pieces(const Model& m, std::string_view word, std::vector<std::uint32_t>& out,
                 std::vector<std::size_t>& offsets, std::string& scratch) {
  offsets.clear();
  for (std::size_t i = 0; i < word.size();) {
    offsets.push_back(i);
    // Counting stops at the 101st character, so a very long word costs no more than that before it
    // becomes the single unknown id.
    if (offsets.size() > max_word_chars) {
      out.push_back(m.unk);
      return;
    }
    unicode::next(word, i);
  }
  const std::size_t n = offsets.size();
  // The sentinel lets offsets[end] give the byte end of a candidate that ends at the last
  // character.
  offsets.push_back(word.size());
  const std::size_t first = out.size();
  for (std::size_t start = 0; start < n;) {
    std::string_view rest = word.substr(offsets[start]);
    if (start > 0) {
      // A continuation is looked up as "##" plus the rest of the word, copied into scratch, and
      // len counts the two prefix bytes: after "play" matches in "playing", the candidate "##ing"
      // has len 2 + 3 = 5.
      scratch.assign(continuation);
      scratch.append(rest);
      rest = scratch;
    }
    const std::size_t prefix = start > 0 ? continuation.size() : 0;
    bool found = false;
    // Candidates shrink one character at a time, so the first hit is the longest piece, and no
    // piece ends inside a UTF-8 character.
    for (std::size_t end = n; end > start; --end) {
      const std::size_t len = prefix + (offsets[end] - offsets[start]);
      if (len > m.longest) continue;
      const auto it = m.vocab.find(rest.substr(0, len));
      if (it != m.vocab.end()) {
        out.push_back(it->second);
        start = end;
        found = true;
        break;
      }
    }
    if (!found) {
      // Pieces already pushed for this word are dropped, so a word adds either all its pieces or
      // one unk id.
      out.resize(first);
      out.push_back(m.unk);
      return;
    }
  }
}

void collect_ids(const Model& m, std::string_view text, std::vector<std::uint32_t>& out) {
  Split s;
  split(text, s);
  std::vector<std::size_t> offsets;
  std::string scratch;
  for (std::size_t w = 0; w + 1 < s.bounds.size(); w += 2) {
    word_pieces(m, std::string_view(s.text).substr(s.bounds[w], s.bounds[w + 1] - s.bounds[w]), out, offsets,
                scratch);
  }
}

}  // namespace

Model build(std::string_view vocabulary) {
  Model m;
  std::uint32_t id = 0;
  std::size_t pos = 0;
  // The <= lets an empty vocabulary pass once; it yields no entry and leaves unk at 0.
  while (pos <= vocabulary.size()) {
    std::size_t end = vocabulary.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = vocabulary.size();
    std::string_view line = vocabulary.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A text ending in "\n" has no empty last line.
    if (last && line.empty() && pos > 0) break;
    if (!line.empty()) {
      // A repeated entry keeps the id of its latest line; id advances on every line, so an id is
      // always a line number.
      m.vocab.insert_or_assign(line, id);
      if (line.size() > m.longest) m.longest = line.size();
    }
    ++id;
    if (last) break;
    pos = end + 1;
  }
  const auto unk = m.vocab.find(unk_entry);
  m.unk = unk == m.vocab.end() ? 0 : unk->second;
  return m;
}

std::string_view vocabulary_text() noexcept {
  return {reinterpret_cast<const char*>(hv_distilled_vocab),
          static_cast<std::size_t>(hv_distilled_vocab_end - hv_distilled_vocab)};
}

std::span<const std::uint8_t> weight_table() noexcept {
  return {hv_distilled_weights, static_cast<std::size_t>(hv_distilled_weights_end - hv_distilled_weights)};
}

const Model& model() {
  static const Model m = [] {
    // The reader trusts the table's fixed shape instead of its header; a
    // table of any other size is a build fault.
    HV_CHECK(weight_table().size() == weights_bytes);
    return build(vocabulary_text());
  }();
  return m;
}

std::vector<std::string> words(std::string_view text) {
  Split s;
  split(text, s);
  std::vector<std::string> out;
  for (std::size_t w = 0; w + 1 < s.bounds.size(); w += 2) {
    out.emplace_back(std::string_view(s.text).substr(s.bounds[w], s.bounds[w + 1] - s.bounds[w]));
  }
  return out;
}

std::vector<std::uint32_t> ids(const Model& model, std::string_view text) {
  std::vector<std::uint32_t> out;
  collect_ids(model, text, out);
  return out;
}

Vector encode(const Model& model, std::span<const std::uint8_t> weights, std::string_view text) {
  Vector v{};
  std::vector<std::uint32_t> list;
  collect_ids(model, text, list);
  if (list.empty()) return v;
  // A table shorter than its header has no rows; otherwise only whole rows after the header count,
  // so a cut-off last row is never read.
  const std::size_t available = weights.size() < header_bytes ? 0 : (weights.size() - header_bytes) / row_bytes;
  for (std::uint32_t id : list) {
    if (id >= model.rows || id >= available) continue;  // a zero row: counted, adds nothing
    // Row id starts at 8 + 260 * id; its float scale is copied out with memcpy, and each following
    // int8 is multiplied by it, so q = -50 with scale 0.01 adds -0.5.
    const std::uint8_t* row = weights.data() + header_bytes + row_bytes * id;
    float scale;
    std::memcpy(&scale, row, sizeof scale);
    const auto* q = reinterpret_cast<const std::int8_t*>(row + 4);
    for (std::size_t j = 0; j < dims; ++j) v[j] += static_cast<float>(q[j]) * scale;
  }
  // The divisor counts every id, skipped ones too, so ids without a row dilute the mean.
  const float inv = 1.0f / static_cast<float>(list.size());
  for (float& x : v) x *= inv;
  float squared = -0.0f;
  for (float x : v) squared += x * x;
  // A mean that is all zeros, as when every id was skipped, is returned as it is instead of being
  // divided by a zero norm.
  if (squared > 0) {
    const float norm = std::sqrt(squared);
    for (float& x : v) x /= norm;
  }
  return v;
}

Vector encode(std::string_view text) { return encode(model(), weight_table(), text); }

double dot(const Vector& a, const Vector& b) noexcept {
  float s = -0.0f;
  for (std::size_t j = 0; j < dims; ++j) s += a[j] * b[j];
  return static_cast<double>(s);
}

}  // namespace hv::distilled

namespace hv {

std::vector<double> DistilledEmbedder::semantic(std::string_view query, std::span<const std::string> documents) const {
  std::vector<double> out;
  // With no documents, the query is never encoded.
  if (documents.empty()) return out;
  const distilled::Vector q = distilled::encode(query);
  out.reserve(documents.size());
  // Both vectors have unit length or are zero, so each score is a cosine, or 0 when either text
  // has no token.
  for (const std::string& d : documents) out.push_back(distilled::dot(q, distilled::encode(d)));
  return out;
}

}  // namespace hv
