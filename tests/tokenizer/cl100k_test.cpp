#include "tokenizer/cl100k.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "unicode/unicode.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = hv::cl100k::piece_end(text, at);
    EXPECT_GT(end, at);
    EXPECT_LE(end, text.size());
    EXPECT_EQ(end, hv::cl100k::piece_end_general(text, at)) << "at " << at;
    pieces.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// Expected counts from the reference tokenizer (tools/cl100k_check.mjs):
// hand-written edge cases, one document per text class, fuzz documents.
TEST(Cl100k, CountsMatchTheReference) {
  std::ifstream in(HV_SOURCE_DIR "/tests/tokenizer/cl100k_expect.txt", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(data.empty());
  std::size_t records = 0, mismatches = 0;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t eol = data.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    const std::string header = data.substr(at, eol - at);
    at = eol + 1;
    if (header.empty() || header[0] == '#') continue;
    std::istringstream f(header);
    std::size_t expected = 0, size = 0;
    std::string label;
    ASSERT_TRUE(f >> expected >> size >> label) << header;
    ASSERT_LE(at + size + 1, data.size());
    const std::string_view text = std::string_view(data).substr(at, size);
    at += size + 1;
    ++records;
    const std::size_t got = tokenizer().count(text);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "record " << records << " (" << label << ", " << size << " bytes): " << got << " tokens, expected "
                    << expected;
    }
    // The ASCII shortcut of the pre-splitter cuts where the pattern does.
    for (std::size_t p = 0; p < text.size(); p = hv::cl100k::piece_end_general(text, p)) {
      ASSERT_EQ(hv::cl100k::piece_end(text, p), hv::cl100k::piece_end_general(text, p)) << "record " << records << " at " << p;
    }
    // The same count whether the text continues past the piece or not.
    EXPECT_EQ(tokenizer().vocabulary().count(text), text.empty() ? 0 : tokenizer().vocabulary().count(text, 0, size))
        << "record " << records;
    // A count with the text's count as its ceiling reads the whole text; one
    // token less stops above the ceiling, never above the count.
    const hv::cl100k::Tokenizer::Partial whole = tokenizer().count_until_above(text, expected);
    EXPECT_EQ(whole.tokens, expected) << "record " << records;
    EXPECT_EQ(whole.read, size) << "record " << records;
    if (expected > 0) {
      const hv::cl100k::Tokenizer::Partial cut = tokenizer().count_until_above(text, expected - 1);
      EXPECT_EQ(cut.tokens, expected) << "record " << records;
      EXPECT_LE(cut.read, size) << "record " << records;
    }
  }
  EXPECT_GT(records, 300u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(Cl100k, SplitsAsThePatternDoes) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"don't", {"don", "'t"}},
      {"DON'T they'RE", {"DON", "'T", " they", "'RE"}},
      {"'\xC5\xBF" "x", {"'\xC5\xBF", "x"}},  // long s folds to s
      {"'sa 'x 'll'", {"'s", "a", " '", "x", " '", "ll", "'"}},
      {"(word) x", {"(word", ")", " x"}},
      {"\xC2\xA0word", {"\xC2\xA0word"}},  // any non-letter, non-digit, non-newline may lead letters
      {"1234567", {"123", "456", "7"}},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", {"\xD9\xA1\xD9\xA2\xD9\xA3", "\xD9\xA4"}},  // Arabic-Indic digits
      {" !!\n\nx", {" !!\n\n", "x"}},
      {" 1", {" ", "1"}},
      {"\t!", {"\t", "!"}},
      {"a   b", {"a", "  ", " b"}},            // the run gives its last space to the word
      {"a   ", {"a", "   "}},                 // at the end the run stays whole
      {"a \n  b", {"a", " \n", " ", " b"}},  // up to the last line break, then as above
      {"x\r\n\r\n", {"x", "\r\n\r\n"}},
      {"x \xE3\x80\x80y", {"x", " ", "\xE3\x80\x80y"}},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", " ok"}},
      {"a\xFF" "b", {"a", "\xFF" "b"}},  // a byte that is not UTF-8 counts as punctuation
      {"x\n\t\ty", {"x", "\n", "\t", "\ty"}},
      {"x \t\xE3\x80\x80y", {"x", " \t", "\xE3\x80\x80y"}},  // white space outside ASCII continues the run
      // Runs of letters of two and three bytes end at a non-letter of any size.
      {"\xD0\xB4\xE6\x97\xA5\xE3\x80\x82", {"\xD0\xB4\xE6\x97\xA5", "\xE3\x80\x82"}},
      {"ab\xC2\xB7" "c", {"ab", "\xC2\xB7" "c"}},
      {"\xD0\xB4\xE6\x97\xA5\xED\xA0\x80x", {"\xD0\xB4\xE6\x97\xA5", "\xED\xA0\x80", "x"}},  // a surrogate is not UTF-8
      {"\xD0\xB4\xE6\x97", {"\xD0\xB4", "\xE6\x97"}},  // nor is a cut-short character
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.pieces) << c.text;
}

// A count with a ceiling stops after the piece that passes it: the rest of
// a long text is never read. The counter interface answers the same.
TEST(Cl100k, CountWithACeilingStopsPastIt) {
  std::string words;
  for (int i = 0; i < 20000; ++i) words += " word";
  const hv::Tiktoken tiktoken;
  for (const std::size_t ceiling : {0u, 1u, 7u, 1000u}) {
    const hv::cl100k::Tokenizer::Partial p = tokenizer().count_until_above(words, ceiling);
    EXPECT_EQ(p.tokens, ceiling + 1);
    EXPECT_EQ(p.read, 5 * (ceiling + 1));
    EXPECT_EQ(tiktoken.count_until_above(words, ceiling), std::nullopt);
  }
  EXPECT_EQ(tiktoken.count_until_above(words, 20000), 20000u);
  EXPECT_EQ(tiktoken.count_until_above("", 0), 0u);
  EXPECT_EQ(hv::ByteCounter().count_until_above("four", 4), 4u);
  EXPECT_EQ(hv::ByteCounter().count_until_above("four", 3), std::nullopt);
}

TEST(Cl100k, CountsEdgeTexts) {
  EXPECT_EQ(tokenizer().count(""), 0u);
  EXPECT_EQ(tokenizer().count("hello world"), 2u);
  EXPECT_EQ(tokenizer().count("<|endoftext|>"), 7u);  // special-token texts are ordinary text
  // A long run takes the long-piece merge.
  const std::string spaces(1 << 13, ' ');
  EXPECT_EQ(tokenizer().count(spaces), tokenizer().vocabulary().count_quadratic(spaces));
  // Bytes that are not UTF-8 are counted, never refused.
  EXPECT_GT(tokenizer().count("\xFF\xFE\xC0\x80\xED\xA0\x80"), 0u);
}

// Every character of two or three bytes joins a run of letters exactly when
// it is a letter: after a letter, inside a run, and in a run of other
// scripts' letters; and bytes that only look like one (a code point written
// in more bytes than it takes, a surrogate) end the run.
TEST(Cl100k, TwoAndThreeByteCharactersJoinRunsOfLettersWhenLetters) {
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string ch = c < 0x800 ? std::string{static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 63))}
                                     : std::string{static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 63)),
                                                   static_cast<char>(0x80 | (c & 63))};
    const bool letter = hv::unicode::properties(c) & hv::unicode::letter_bit;
    for (const std::string before : {"a", "\xE4\xB8\xAD", "\xD0\xB1"}) {
      const std::string text = before + ch + "\xE4\xB8\xAD" "b";
      ASSERT_EQ(hv::cl100k::piece_end(text, 0), letter ? text.size() : before.size()) << std::hex << "U+" << static_cast<unsigned>(c);
    }
  }
  for (const std::string fake : {"\xE0\x81\x81", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xC0\x80", "\xC1\xBF"}) {
    EXPECT_EQ(hv::cl100k::piece_end("a" + fake + "b", 0), 1u);
  }
}

// UTF-8 of a code point up to U+FFFF (surrogates too: bytes that are no
// UTF-8).
std::string utf8(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 63))};
  return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 63)), static_cast<char>(0x80 | (c & 63))};
}

// Runs of letters are read four characters of two bytes or two of three at
// a time: every character of two and three bytes ends such a run or joins
// it as the general path says, at each place within those groups, after
// letters of its own width and of the other one.
TEST(Cl100k, LettersEndRunsOfTwoAndThreeByteLettersAtEveryPlaceInAGroup) {
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    const std::string ch = utf8(c);
    for (const std::string letter : {"\xD0\xB1", "\xE4\xB8\xAD"}) {
      std::string text = letter;
      for (int k = 0; k < 4; ++k) {
        text += letter;
        const std::string t = text + ch + letter + letter + letter + letter + " x";
        ASSERT_EQ(hv::cl100k::piece_end(t, 0), hv::cl100k::piece_end_general(t, 0))
            << std::hex << "U+" << static_cast<unsigned>(c) << " after " << std::dec << k + 2;
      }
    }
  }
}

// Pieces that start outside ASCII, or with an ASCII character before one
// outside it, are settled by the tables where they can: every character of
// two and three bytes at the start of a piece and after white space,
// punctuation, a line break, a digit and a mark outside ASCII, followed by
// letters, symbols, white space or the end of the text, splits as the
// general path splits it. So do characters of four bytes and bytes that are
// no UTF-8 in those places.
TEST(Cl100k, PiecesAroundTwoAndThreeByteCharactersSplitAsTheGeneralPath) {
  std::vector<std::string> chars = {"\xC0\x80", "\xC1\xBF", "\xE0\x81\x81", "\xED\xA0\x80", "\xE4\xB8", "\xF0\x9F\x98\x80",
                                    "\xF0\xA0\x80\x80", "\xFF", "\xC2\xA0", "\xE3\x80\x80", "\xD9\xA3"};
  for (char32_t c = 0x80; c < 0x10000; ++c) chars.push_back(utf8(c));
  const std::string before[] = {"", " ", "  ", "\t", "(", "!?", "\n", "\r\n\n", " \n", "5", "'", "\xEF\xBC\x8C", "x"};
  const std::string after[] = {"", "ab", "\xD0\xB1\xD0\xB2", "\xE4\xB8\xAD\xE6\x96\x87", "!!", " x", "\n\n", "  ", "7"};
  std::vector<std::string> texts;
  for (const std::string& ch : chars) {
    texts.clear();
    for (const std::string& b : before) texts.push_back(b + ch + "ab");
    for (const std::string& a : after) {
      texts.push_back(ch + a);
      texts.push_back(" " + ch + a);
    }
    for (const std::string& text : texts) {
      for (std::size_t at = 0; at < text.size(); at = hv::cl100k::piece_end_general(text, at)) {
        ASSERT_EQ(hv::cl100k::piece_end(text, at), hv::cl100k::piece_end_general(text, at)) << text << " at " << at;
      }
    }
  }
}

// A piece that ends the text reads no byte past it, whatever character
// of two or three bytes ends it (the text here is in a buffer of its exact
// size, where a sanitizer build catches any read beyond), and it splits and
// counts as it does in the general path.
TEST(Cl100k, PiecesThatEndTheTextReadNoBytePastIt) {
  const auto& v = tokenizer().vocabulary();
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    for (const std::string before : {"", "(", "\n", "\xE4\xB8\xAD"}) {
      const std::string s = "the text goes on " + before + utf8(c);
      const std::unique_ptr<char[]> exact(new char[s.size()]);
      std::memcpy(exact.get(), s.data(), s.size());
      const std::string_view text(exact.get(), s.size());
      std::size_t uncached = 0;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = hv::cl100k::piece_end(text, at);
        ASSERT_EQ(end, hv::cl100k::piece_end_general(text, at)) << s << " at " << at;
        uncached += v.count(s.substr(at, end - at));
        at = end;
      }
      ASSERT_EQ(tokenizer().count(text), uncached) << s;
    }
  }
}

// Every character of two to four bytes up to U+1FFFF continues a run of
// punctuation and symbols exactly when it is neither a letter, a number nor
// white space, as decoding it says; bytes that are no UTF-8 read as U+FFFD,
// a symbol.
TEST(Cl100k, CharactersJoinRunsOfSymbolsWhenNoLetterNumberOrSpace) {
  const auto others_end = [](std::string_view s, std::size_t i) {
    constexpr std::uint8_t not_other = hv::unicode::letter_bit | hv::unicode::numeric_bit | hv::unicode::white_space_bit;
    while (i < s.size()) {
      std::size_t j = i;
      if (hv::unicode::properties(hv::unicode::next(s, j)) & not_other) break;
      i = j;
    }
    return i;
  };
  std::vector<std::string> chars = {"\xE0\x81\x81", "\xED\xA0\x80", "\xC0\x80", "\xF0\x9F\x98", "\xF0\x9F\x98\x80\x80"};
  for (char32_t c = 0x80; c < 0x20000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0x10000 && c < 0x1F000)) continue;
    std::string ch;
    if (c < 0x800) {
      ch = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 63))};
    } else if (c < 0x10000) {
      ch = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 63)), static_cast<char>(0x80 | (c & 63))};
    } else {
      ch = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 63)),
            static_cast<char>(0x80 | (c >> 6 & 63)), static_cast<char>(0x80 | (c & 63))};
    }
    chars.push_back(ch);
  }
  for (const std::string& ch : chars) {
    for (const std::string& text : {"!#" + ch + "$%&a", "!!" + ch + "\xF0\x9F\x98\x80" + ch + "\xE2\x80\x94" "a"}) {
      ASSERT_EQ(hv::cl100k::piece_end(text, 0), others_end(text, 1)) << text;
      ASSERT_EQ(hv::cl100k::piece_end_general(text, 0), others_end(text, 1)) << text;
    }
  }
}

}  // namespace
