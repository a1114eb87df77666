#include "analyzers/extract.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "unicode/text.h"
#include "unicode/unicode.h"
#include "platform/seeded_hash.h"

namespace hv::analyzers::extract {
namespace {

// Byte classes. Every class is ASCII, so a byte of a multi-byte UTF-8
// sequence (0x80 and up) is in none of them.
enum : std::uint8_t {
  kLetter = 1,   // A-Z a-z
  kDigit = 2,    // 0-9
  kKeyExtra = 4, // _ and -, which continue a key
  kFiller = 8,   // blank, double and single quote around a separator
  kSpace = 16,   // the ASCII White_Space characters: U+0009-U+000D, U+0020
  kTrim = 32,    // the characters stripped from both ends of an artifact
  kHex = 64,     // 0-9 a-f A-F
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['_'] |= kKeyExtra;
  t['-'] |= kKeyExtra;
  t[' '] |= kFiller | kSpace;
  t['"'] |= kFiller;
  t['\''] |= kFiller;
  for (int c = 0x09; c <= 0x0D; ++c) t[c] |= kSpace;
  for (char c : std::string_view("\"'(),;<>[]`{}")) t[static_cast<unsigned char>(c)] |= kTrim;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline std::uint8_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }
inline bool is_letter(char c) { return cls(c) & kLetter; }
inline bool is_digit(char c) { return cls(c) & kDigit; }
inline bool is_key_char(char c) { return cls(c) & (kLetter | kDigit | kKeyExtra); }

// Length of the White_Space character starting at i, or 0 when the
// character there is not White_Space.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return (kClass[b] & kSpace) ? 1 : 0;
  std::size_t j = i;
  return unicode::is_white_space(unicode::next(s, j)) ? j - i : 0;
}

std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// Appends the claim of one line, if the line is "path:number:rest".
void claim_of_line(std::string_view line, std::vector<Claim>& out) {
  const std::size_t c1 = find_byte(line, 0, ':');
  if (c1 == std::string_view::npos || c1 == 0) return;
  const std::size_t c2 = find_byte(line, c1 + 1, ':');
  if (c2 == std::string_view::npos || c2 == c1 + 1) return;
  for (std::size_t k = c1 + 1; k < c2; ++k)
    if (!is_digit(line[k])) return;
  bool separator = false;
  for (std::size_t k = 0; k < c1; ++k) {
    const char c = line[k];
    if (c == ' ' || c == '\t') return;
    separator |= c == '/' || c == '.';
  }
  if (!separator) return;
  out.push_back(Claim{std::string(line.substr(0, c2)), std::string(unicode::trim(line.substr(c2 + 1)))});
}

// Remembers which texts were collected, so the first-occurrence lists stay
// distinct in constant time per candidate. Views point into the scanned text.
class Seen {
 public:
  explicit Seen(std::size_t cap) { set_.reserve(cap < 256 ? cap : 256); }
  bool insert(std::string_view s) { return set_.insert(s).second; }

 private:
  std::unordered_set<std::string_view, seeded_hash::Hash, std::equal_to<>> set_;
};

bool is_artifact_id(std::string_view t) {
  if (t.starts_with("toolu_") || t.starts_with("req_")) return true;
  if (t.size() < 12) return false;
  for (char c : t)
    if (!(cls(c) & kHex)) return false;
  return true;
}

// Returns the artifact a whitespace-free word stands for, or an empty view.
std::string_view artifact_of(std::string_view token) {
  std::size_t b = 0, e = token.size();
  while (b < e && (cls(token[b]) & kTrim)) ++b;
  while (e > b && (cls(token[e - 1]) & kTrim)) --e;
  const std::string_view t = token.substr(b, e - b);
  if (t.size() < 4) return {};
  if (t.find('/') == std::string_view::npos) return is_artifact_id(t) ? t : std::string_view{};
  const std::string_view head = t.substr(0, t.find(':'));
  if (head.find('/') == std::string_view::npos) return {};
  for (char c : head)
    if (cls(c) & (kLetter | kDigit)) return head;
  return {};
}

}  // namespace

std::vector<Claim> grep_claims(std::string_view text) {
  std::vector<Claim> out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < limit) {
    const std::size_t nl = find_byte(text, pos, '\n');
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);  // a final line keeps a trailing carriage return
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    claim_of_line(line, out);
  }
  return out;
}

// Equivalent to scanning forward for keys, but driven by the separators,
// which are rare in most texts. A forward scan enters every maximal run of
// key characters at its start (it skips a run only whole, and a value ends
// before any letter), passes digits and "-" one by one and takes the key from
// the run's first letter or "_" to the run's end. So the key in front of a
// separator is found by stepping back over fillers and that run; each run and
// each separator is examined once, so the scan stays linear.
std::vector<KeyedNumber> keyed_numbers(std::string_view text) {
  std::vector<KeyedNumber> out;
  const std::size_t n = text.size();
  std::size_t next_colon = find_byte(text, 0, ':');
  std::size_t next_equals = find_byte(text, 0, '=');
  std::size_t pos = 0;
  while (out.size() < limit) {
    if (next_colon < pos) next_colon = find_byte(text, pos, ':');
    if (next_equals < pos) next_equals = find_byte(text, pos, '=');
    const std::size_t p = next_colon < next_equals ? next_colon : next_equals;
    if (p == std::string_view::npos) break;
    pos = p + 1;

    // The value first: most separators (JSON members with string values,
    // assignments in code) fail there, before any stepping back.
    std::size_t j = p + 1;
    while (j < n && (cls(text[j]) & kFiller)) ++j;
    if (j == n || !is_digit(text[j])) continue;
    std::size_t v = j + 1;
    bool dot = false;
    while (v < n && (is_digit(text[v]) || (text[v] == '.' && !dot))) {
      dot |= text[v] == '.';
      ++v;
    }
    if (text[v - 1] == '.') continue;

    std::size_t e = p;
    while (e > 0 && (cls(text[e - 1]) & kFiller)) --e;
    std::size_t k = e;
    while (k > 0 && is_key_char(text[k - 1])) --k;
    while (k < e && !is_letter(text[k]) && text[k] != '_') ++k;
    // No key, or a key right after a dot (a member path such as a.b=1).
    if (k == e || (k > 0 && text[k - 1] == '.')) continue;
    out.push_back(KeyedNumber{std::string(text.substr(k, e - k)), std::string(text.substr(j, v - j))});
    pos = v;
  }
  return out;
}

std::vector<std::string> numbers_capped(std::string_view text, std::size_t cap) {
  std::vector<std::string> out;
  if (cap == 0) return out;
  Seen seen(cap);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t e = i + 1;
    while (e < n && is_digit(text[e])) ++e;
    const bool glued_before = i > 0 && (is_letter(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '.');
    const bool glued_after = e < n && (is_letter(text[e]) || text[e] == '_');
    const std::string_view run = text.substr(i, e - i);
    if (!glued_before && !glued_after && run.size() >= 2 && seen.insert(run)) {
      out.emplace_back(run);
      if (out.size() == cap) break;
    }
    i = e;
  }
  return out;
}

std::vector<std::string> artifacts_capped(std::string_view text, std::size_t cap) {
  std::vector<std::string> out;
  Seen seen(cap);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (const std::size_t w = white_space_at(text, i)) {
      i += w;
      continue;
    }
    if (out.size() >= cap) break;
    const std::size_t start = i;
    while (i < n) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        if (kClass[b] & kSpace) break;
        ++i;
        continue;
      }
      std::size_t j = i;
      if (unicode::is_white_space(unicode::next(text, j))) break;
      i = j;
    }
    const std::string_view a = artifact_of(text.substr(start, i - start));
    if (!a.empty() && seen.insert(a)) out.emplace_back(a);
  }
  return out;
}

}  // namespace hv::analyzers::extract
