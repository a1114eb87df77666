#include "tokenizer/bpe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::bpe::Vocabulary& vocabulary() { return hv::Tiktoken::cl100k().vocabulary(); }

// Every token of the committed table is found with its own rank (so the
// table has no duplicates and the lookup loses none), and is one token.
TEST(Bpe, EveryTokenHasItsRank) {
  std::ifstream in(HV_SOURCE_DIR "/data/cl100k_base.bin", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = data.find("\n\n");
  ASSERT_NE(at, std::string::npos);
  std::uint32_t rank = 0;
  for (at += 2; at < data.size(); at += 1 + static_cast<unsigned char>(data[at]), ++rank) {
    const std::string_view token = std::string_view(data).substr(at + 1, static_cast<unsigned char>(data[at]));
    ASSERT_EQ(vocabulary().rank(token), rank);
    ASSERT_EQ(vocabulary().count(token), 1u);
  }
  EXPECT_EQ(rank, hv::cl100k::vocabulary_size);
  EXPECT_EQ(vocabulary().size(), hv::cl100k::vocabulary_size);
  for (std::string_view absent : {std::string_view(), std::string_view("\xFF\xFF\xFF\xFF\xFF"),
                                  std::string_view("hello world, this is not one token")}) {
    EXPECT_EQ(vocabulary().rank(absent), hv::bpe::no_rank);
  }
  EXPECT_EQ(vocabulary().rank(std::string(300, ' ')), hv::bpe::no_rank);
  EXPECT_EQ(vocabulary().rank(std::string(128, ' ')), 58040u);
}

// The short-piece loop and the tournament-tree merge of long pieces must make
// the same merges as the plain quadratic loop, on runs (where ties between
// equal pairs decide everything) and on random text.
TEST(Bpe, FastMergesMatchTheQuadraticLoop) {
  std::mt19937 rng(7);
  const std::string alphabets[] = {
      " ", "\t", "\n", " \n", "ab", "abcdefgh", "\xE3\x80\x80",
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x80\x8D",  // emoji bytes
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",          // CJK
  };
  for (int round = 0; round < 600; ++round) {
    const std::size_t n = round < 300 ? 2 + rng() % 63 : 65 + rng() % 3000;
    std::string piece;
    const int kind = round % 11;
    if (kind < 9) {
      const std::string& a = alphabets[kind];
      // Runs of one unit, or units picked at random.
      while (piece.size() < n) {
        if (rng() % 2) {
          piece += a;
        } else {
          const std::size_t at = rng() % a.size();
          piece += a.substr(at, 1 + rng() % (a.size() - at));
        }
      }
    } else {
      while (piece.size() < n) piece += static_cast<char>(kind == 9 ? 'a' + rng() % 26 : rng() % 256);
    }
    ASSERT_EQ(vocabulary().count(piece), vocabulary().count_quadratic(piece)) << "round " << round;
  }
  for (std::size_t n : {65u, 129u, 1000u, 4097u}) {
    const std::string run(n, ' ');
    EXPECT_EQ(vocabulary().count(run), vocabulary().count_quadratic(run)) << n;
  }
}

// Long pieces merge in sweeps over all parts until the sweeps stop paying,
// then through the tree; a piece whose tail repeats a unit of up to four
// bytes reads the tail's ranks from a table keyed by phase and length. Runs
// (after a head or not, followed by a byte that breaks them or not), text
// with many distinct ranks, and pieces that change from one to the other
// must all merge as the quadratic loop does.
TEST(Bpe, LongPiecesMatchTheQuadraticLoop) {
  const std::string cjk = "\xE6\x97\xA5";          // one ideograph, repeated
  const std::string space = "\xE3\x80\x80";        // ideographic space
  const std::string smile = "\xF0\x9F\x98\x80";    // a 4-byte unit
  const std::string japanese =
      "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C"
      "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const struct {
    std::string head, unit;
    std::size_t repeat;
    std::string tail;
  } cases[] = {
      {"", " ", 3001, ""},
      {"", "\n", 2000, ""},
      {"", "\t", 777, "x"},
      {"{", "\r\n", 700, ""},
      {" {", "\n", 500, ""},
      {":", " \n", 401, ""},
      {"", cjk, 1000, ""},
      {"", space, 400, ""},
      {"", smile, 300, ""},
      {"", "-=", 300, ""},
      {"", "abcd", 300, ""},
      {"ab", "=", 129, "c"},
      {std::string(200, '#'), "-", 150, ""},  // the run is the shorter part
      {"", japanese, 40, ""},                  // a long unit: no table, few distinct ranks
      {std::string(300, ' '), japanese, 20, ""},
  };
  for (const auto& c : cases) {
    std::string piece = c.head;
    for (std::size_t i = 0; i < c.repeat; ++i) piece += c.unit;
    piece += c.tail;
    EXPECT_EQ(vocabulary().count(piece), vocabulary().count_quadratic(piece))
        << piece.size() << " bytes from " << c.head.size() << "+" << c.unit.size() << "x" << c.repeat;
  }
  // Text with many distinct ranks: random ideographs and random bytes, some
  // behind a run that the sweeps finish first.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::string piece = round % 4 == 3 ? std::string(1 + rng() % 2000, round % 8 == 3 ? ' ' : '\n') : "";
    const std::size_t n = piece.size() + 129 + rng() % 4000;
    while (piece.size() < n) {
      if (round % 2) {
        piece += static_cast<char>(rng() % 256);
      } else {
        const auto c = static_cast<unsigned>(0x4E00 + rng() % (round % 4 ? 64 : 2048));  // few or many distinct ideographs
        piece += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 63)),
                  static_cast<char>(0x80 | (c & 63))};
      }
    }
    ASSERT_EQ(vocabulary().count(piece), vocabulary().count_quadratic(piece)) << "round " << round;
  }
}

// Long runs of one or two bytes (between a short head and tail or not)
// merge a whole run of equal parts at once where nothing that those merges
// make would merge first: every byte, pairs of bytes in both orders, heads
// and tails that merge with the run or first, and lengths of either parity.
TEST(Bpe, RunsOfOneOrTwoBytesMatchTheQuadraticLoop) {
  const auto& v = vocabulary();
  auto expect_same = [&](const std::string& piece) {
    ASSERT_EQ(v.count(piece), v.count_quadratic(piece)) << piece.size() << " bytes: " << piece.substr(0, 40);
  };
  const std::string heads[] = {"", " ", "\"", "x", "\n", "\xE3", ":", "ab=", "0123456789abcdef"};
  for (int b = 0; b < 256; ++b) {
    for (const std::string& head : heads) {
      for (std::size_t n : {40u, 77u, 129u, 130u, 131u, 260u}) {
        const std::string run(n, static_cast<char>(b));
        expect_same(head + run);
        expect_same(run + head);
      }
    }
  }
  const std::string bytes = std::string(" \t\n\r-=_*#.0az\"{}[]:,") + "\xE3\x80\xC3\xA9";
  for (char c0 : bytes) {
    for (char c1 : bytes) {
      if (c0 == c1) continue;
      for (std::size_t n : {64u, 129u, 130u, 257u}) {
        std::string piece;
        while (piece.size() < n) piece += piece.size() % 2 ? c1 : c0;
        for (const char* head : {"", "{", " {", ":", "\xC3"}) {
          for (const char* tail : {"", ",", ",{\"", "\xA9"}) expect_same(head + piece + tail);
        }
      }
    }
  }
  for (const char* unit : {" ", "\n", "\t", "-", "a", " \n", "\r\n", "\n ", "ab", "=-"}) {
    for (std::size_t n : {1001u, 3000u}) {
      std::string piece;
      while (piece.size() < n) piece += unit;
      expect_same(piece);
      expect_same("\"" + piece);
    }
  }
}

// Every token of two or more bytes merges, from its own bytes alone, into
// itself: so a segment of a piece that is a token whole counts as one
// without its merges being run.
TEST(Bpe, EveryTokenMergesIntoItself) {
  const auto& v = vocabulary();
  std::ifstream in(HV_SOURCE_DIR "/data/cl100k_base.bin", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = data.find("\n\n");
  ASSERT_NE(at, std::string::npos);
  for (at += 2; at < data.size(); at += 1 + static_cast<unsigned char>(data[at])) {
    const std::string token = data.substr(at + 1, static_cast<unsigned char>(data[at]));
    std::vector<std::string> parts;
    for (char c : token) parts.emplace_back(1, c);
    for (;;) {
      std::uint32_t best = hv::bpe::no_rank;
      std::size_t k = 0;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::uint32_t r = v.rank(parts[i] + parts[i + 1]);
        if (r < best) {
          best = r;
          k = i;
        }
      }
      if (best == hv::bpe::no_rank) break;
      parts[k] += parts[k + 1];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    ASSERT_EQ(parts.size(), 1u) << token;
  }
}

// Words of scripts outside ASCII are cut where no token can lie over two
// characters (judged by the 4 bytes around the boundary, or the first or
// last 3 bytes of a token): random words of whole characters, short and
// long, count as the quadratic loop counts them.
TEST(Bpe, WordsOfOtherScriptsMatchTheQuadraticLoop) {
  const std::vector<std::string> scripts[] = {
      {"\xD0\xBF", "\xD1\x80", "\xD0\xB8", "\xD0\xB2", "\xD0\xB5", "\xD1\x82", "\xD0\xBD", "\xD0\xBE"},  // Cyrillic
      {"\xCE\xB1", "\xCE\xBB", "\xCE\xBF", "\xCF\x82", "\xCE\xB5", "\xCF\x84", "\xCE\xB9"},                // Greek
      {"\xE7\x9A\x84", "\xE6\x96\x87", "\xE4\xBB\xB6", "\xE6\x97\xA0", "\xE6\xB3\x95", "\xE4\xB8\x8D",
       "\xE8\xAE\xBE", "\xE7\xBD\xAE"},  // Chinese
      {"\xE3\x81\x99", "\xE3\x82\x8B", "\xE3\x81\x93", "\xE3\x81\xA8", "\xE3\x83\x95", "\xE3\x82\xA1",
       "\xE3\x82\xA4", "\xE3\x83\xAB"},  // kana
      {"\xED\x95\x98", "\xEB\x8A\x94", "\xEC\x9D\x84", "\xEB\x8B\xA4", "\xED\x8C\x8C", "\xEC\x9D\xBC",
       "\xEC\x9E\x85", "\xEB\x8B\x88"},  // Hangul
  };
  const auto& v = vocabulary();
  std::mt19937 rng(13);
  for (int round = 0; round < 3000; ++round) {
    const auto& chars = scripts[round % std::size(scripts)];
    std::string piece = round % 7 == 0 ? " " : "";
    const std::size_t n = 1 + rng() % (round % 10 == 0 ? 60 : 12);
    for (std::size_t i = 0; i < n; ++i) piece += chars[rng() % (round % 3 == 0 ? 3 : chars.size())];
    ASSERT_EQ(v.count(piece), v.count_quadratic(piece)) << "round " << round << ": " << piece;
  }
}

// Pieces made of tokens of characters outside ASCII (whole characters and
// pieces of them), back to back: every boundary between two characters is
// one that some token may lie over, the cases where a cut is wrong.
TEST(Bpe, PiecesOfTokensOutsideAsciiMatchTheQuadraticLoop) {
  const auto& v = vocabulary();
  std::ifstream in(HV_SOURCE_DIR "/data/cl100k_base.bin", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = data.find("\n\n");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> tokens;
  for (at += 2; at < data.size(); at += 1 + static_cast<unsigned char>(data[at])) {
    const std::string token = data.substr(at + 1, static_cast<unsigned char>(data[at]));
    if (token.find_first_of("\xE0\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED") != std::string::npos) tokens.push_back(token);
  }
  ASSERT_GT(tokens.size(), 1000u);
  std::mt19937 rng(17);
  // Each token between one that ends inside a character and one that
  // starts inside one: then the boundaries at its ends fall inside the
  // text's characters too, wherever the token starts or ends.
  std::vector<std::string> ends_inside, starts_inside;
  for (const auto& t : tokens) {
    if ((t.back() & 0xC0) == 0x80) ends_inside.push_back(t);
    if ((t.front() & 0xC0) == 0x80) starts_inside.push_back(t);
  }
  ASSERT_FALSE(ends_inside.empty());
  ASSERT_FALSE(starts_inside.empty());
  for (const auto& t : tokens) {
    const std::string piece = ends_inside[rng() % ends_inside.size()] + t + starts_inside[rng() % starts_inside.size()];
    ASSERT_EQ(v.count(piece), v.count_quadratic(piece)) << piece;
  }
  for (int round = 0; round < 3000; ++round) {
    std::string piece;
    const std::size_t parts = 2 + rng() % (round % 10 == 0 ? 40 : 6);
    for (std::size_t i = 0; i < parts; ++i) piece += tokens[rng() % tokens.size()];
    ASSERT_EQ(v.count(piece), v.count_quadratic(piece)) << "round " << round << ": " << piece;
  }
}

}  // namespace
