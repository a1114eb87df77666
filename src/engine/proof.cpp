/*
 * A JSON text's proof is its atom count and the hex digest of its canonical text; any other text
 * gets its word count and certificate::hash of the raw bytes.
 */
#include "engine/proof.h"

#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"
#include "platform/digest.h"
#include "unicode/unicode.h"

namespace hv::optimize {
namespace {

std::size_t word_count(std::string_view text) noexcept {
  std::size_t words = 0;
  bool in_word = false;
  // next advances i by one character; each non-space after a space or the start opens a word, so "
  // a  b" gives 2.
  for (std::size_t i = 0; i < text.size();) {
    const bool space = unicode::is_white_space(unicode::next(text, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace

Proof proof(std::string_view text) {
  // One parse serves both the atom count and the canonical text.
  if (auto v = json::parse(text)) return Proof{atom::count(*v), digest::hex_of(atom::canonicalize(*v))};
  return Proof{word_count(text), certificate::hash(text)};
}

}  // namespace hv::optimize
