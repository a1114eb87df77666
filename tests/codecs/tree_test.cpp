#include "codecs/tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "codecs/registry.h"
#include "codecs/text_fixtures.h"
#include "codecs/wire.h"
#include "engine/certificate.h"
#include "support/support.h"

using namespace hv;

namespace {

constexpr std::optional<std::string_view> kNone;

TEST(TreeEncode, WritesGoldenWires) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> wire;
  } cases[] = {
      {"root\n├── a\n├── b\n└── c\n", "HVTREE1\nroot\n- a\n- b\n- c"},
      // The last child of a directory with children of its own: its
      // children are drawn under four spaces, a earlier sibling's under "│   ".
      {"root\n├── dir\n│   └── x\n└── last\n    ├── y\n    └── z",
       "HVTREE0\nroot\n- dir\n  - x\n- last\n  - y\n  - z"},
      {"root\n├── a\n└── b", kNone},  // three lines
      {"root\n├── a\n└── b\n", kNone},
      // Text indented by four spaces a step: two spaces a step.
      {"a\n    b\n        c\nd", "HVTREE0\na\n  b\n    c\nd"},
      {"a\n  b\n    c\nd", kNone},    // a two-space step is a plain line that reads back as a level
      {"a\n     b\nc\nd", kNone},     // an indented line going on with a space
      {"a\n    - b\nc\nd", kNone},    // an indented line going on with "- "
      {"- a\n├── b\n└── c\nd", kNone},  // a plain line beginning with "- "
      {"root\n├── a\n├── b\n├── c", kNone},  // "├── " on the last entry
      {"root\n├── a\n│   └── x\n└── b\n│   └── y", kNone},  // "│   " under a last entry
      {"root\n├── \n├── b\n└── c", "HVTREE0\nroot\n- \n- b\n- c"},  // a bare connector
      {"a\nb\nc\nd", kNone},  // nothing drawn or indented
      // Lines beginning with a character of the units' first byte that
      // begins none of them, or with fewer than four spaces, stay plain.
      {"a\n    b\n\u2014 c\n\u2502  d", "HVTREE0\na\n  b\n\u2014 c\n\u2502  d"},
      {"a\n    b\n c\nd", kNone},
      {"root\n\u251c\u2500\u2500  a\n\u251c\u2500\u2500 b\n\u2514\u2500\u2500 c", "HVTREE0\nroot\n-  a\n- b\n- c"},  // a name after a space
      {"", kNone},
      {"\n", kNone},
      // Carriage returns stay at the end of their lines.
      {"root\r\n├── a\r\n├── b\r\n└── c\r\n", "HVTREE1\nroot\r\n- a\r\n- b\r\n- c\r"},
      // tree's closing count after an empty line.
      {"root\n├── a\n└── d\n    └── x\n\n1 directory, 2 files\n", "HVTREE1\nroot\n- a\n- d\n  - x\n\n1 directory, 2 files"},
      // tree 2.1 draws a level with an earlier sibling as "│", two U+00A0 and
      // a space: no unit, so the line is plain and its elder sibling is read
      // back as last.
      {"root\n├── d\n│\u00a0\u00a0 └── x\n└── y", kNone},
      // Indented only under last entries, tree 2.1 draws four plain spaces.
      {"r\n└── d\n    ├── \u65e5\u672c\n    └── \xf0\x9f\x99\x82\n", "HVTREE1\nr\n- d\n  - \u65e5\u672c\n  - \xf0\x9f\x99\x82"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> wire = tree::encode(c.text);
    EXPECT_EQ(wire, c.wire) << c.text;
    if (wire) {
      EXPECT_EQ(tree::decode(*wire), c.text) << c.text;
    }
  }
}

TEST(TreeDecode, DrawsPrefixesFromDepths) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"HVTREE0", ""},
      {"HVTREE1", "\n"},
      {"HVTREE2", kNone},
      {"HVTREE 0", kNone},
      {"HVTREE0 ", kNone},
      {"HVTREE0\n   x", kNone},  // three leading spaces
      {"HVTREE0\n - x", kNone},
      {"", kNone},
      {"HVTREE0\nr\n- a\n  - b\n- c", "r\n├── a\n│   └── b\n└── c"},
      // An indented line one level up closes the connectors below it...
      {"HVTREE0\n- a\n  - b\n  x\n  - c", "└── a\n    └── b\n    x\n    └── c"},
      // ...and is passed over by shallower ones.
      {"HVTREE0\n- a\n  x\n  - b\n- c", "├── a\n│   x\n│   └── b\n└── c"},
      // A plain line closes everything and clears the ancestors.
      {"HVTREE1\n- a\nplain\n  y", "└── a\nplain\n    y\n"},
      // A connector deeper than its ancestors: missing levels draw as spaces,
      // and its flag goes first on the list, so it draws level 0 below it.
      {"HVTREE0\n    - a\n      - b\n    - c", "        ├── a\n│           └── b\n│       └── c"},
      {"HVTREE0\n- ", "└── "},
      {"HVTREE0\n-x\n  -", "-x\n    -"},
      {"HVTREE0\n\n\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree::decode(c.wire), c.text) << c.wire;
}

// Matching a wire against a text agrees with drawing it: a line with odd
// leading spaces fails the match wherever it lies, also when every line
// before it, connectors or not, matches, and when its bytes are the text's.
TEST(TreeDecode, MatchingAgreesWithDrawing) {
  const struct {
    std::string_view wire;
    std::string_view text;
  } cases[] = {
      {"HVTREE0\nr\n- a\n  - b\n- c", "r\n\u251c\u2500\u2500 a\n\u2502   \u2514\u2500\u2500 b\n\u2514\u2500\u2500 c"},
      {"HVTREE1\na\n  b\n    c\nd", "a\n    b\n        c\nd\n"},
      {"HVTREE0\na\n  b\n c", "a\n    b\n c"},
      {"HVTREE0\nr\n- a\n   x", "r\n\u2514\u2500\u2500 a\n   x"},
      {"HVTREE0\n   x\n- a", "   x\n\u2514\u2500\u2500 a"},
      {"HVTREE0\nr\n  x\n- a\n  - b\n y", "r\n    x\n\u2514\u2500\u2500 a\n    \u2514\u2500\u2500 b\n y"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> drawn = tree::decode(c.wire);
    EXPECT_EQ(tree::decodes_to(c.wire, c.text), drawn == c.text) << c.wire;
    if (drawn) {
      EXPECT_TRUE(tree::decodes_to(c.wire, *drawn)) << c.wire;
      EXPECT_FALSE(tree::decodes_to(c.wire, *drawn + "x")) << c.wire;
    }
  }
}

// The last-sibling rule read literally: scan the later lines until one
// decides. Quadratic, kept as the oracle of the backward pass.
std::vector<std::uint8_t> last_flags_by_scan(std::string_view body) {
  std::vector<tree::detail::Line> lines;
  wire::Splitter split(body, '\n');
  while (const auto piece = split.next()) lines.push_back(*tree::detail::read_line(*piece));
  using Kind = tree::detail::Line::Kind;
  std::vector<std::uint8_t> flags(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Kind::connector) continue;
    const std::size_t d = lines[i].depth;
    flags[i] = 1;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const tree::detail::Line& l = lines[j];
      if (l.kind != Kind::indent && l.depth == d) {
        flags[i] = 0;
        break;
      }
      if ((l.kind != Kind::indent && l.depth < d) || (l.kind == Kind::indent && l.depth + 1 == d)) break;
    }
  }
  return flags;
}

TEST(TreeDecode, LastSiblingPassAgreesWithTheScan) {
  std::mt19937 rng(15);
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    const int n = 1 + static_cast<int>(rng() % 25);
    for (int i = 0; i < n; ++i) {
      if (i > 0) body += '\n';
      const std::size_t k = rng() % 5;
      switch (rng() % 4) {
        case 0:
          body += "p";
          break;
        case 1:
          body += std::string(2 * k + 2, ' ') + "x";
          break;
        default:
          body += std::string(2 * k, ' ') + "- x";
      }
    }
    const auto flags = tree::detail::last_flags(body);
    ASSERT_TRUE(flags);
    const auto expected = last_flags_by_scan(body);
    std::vector<std::uint8_t> got = *flags;
    // Only connector lines carry a meaning.
    wire::Splitter split(body, '\n');
    for (std::size_t i = 0; i < got.size(); ++i)
      if (tree::detail::read_line(*split.next())->kind != tree::detail::Line::Kind::connector) got[i] = 0;
    EXPECT_EQ(got, expected) << body;
  }
  EXPECT_FALSE(tree::detail::last_flags("- a\n   b"));
}

// A thousand connectors each deeper than the one before, then a million
// indented lines that none of them stops at. The fault: a scan per
// connector for its next sibling walked the million lines a thousand times;
// the backward pass walks them once, in bounded memory.
TEST(TreeRegression, DeepConnectorsOverLongRunsWereQuadratic) {
  std::string wire = "HVTREE0";
  std::string expected;
  for (std::size_t d = 1; d <= 1000; ++d) {
    wire += "\n" + std::string(2 * (d - 1), ' ') + "- c";
    if (d > 1) expected += '\n';
    // Every connector is last (nothing after it is its sibling), so every
    // level draws as four spaces; its own flag goes on the list.
    expected += std::string(4 * (d - 1), ' ') + "└── c";
  }
  for (int i = 0; i < 1'000'000; ++i) {
    wire += "\n  x";
    expected += "\n    x";
  }
  EXPECT_EQ(test::in_capped_child(std::size_t{100} << 20, [&] { return tree::decode(wire) == expected ? 0 : 1; }), 0);
}

// Generated trees drawn the usual way, with unicode names, carriage returns,
// a closing count after an empty line, and with or without a final line
// feed: each one encodes, decodes back and verifies.
TEST(TreeEncode, RoundTripsGeneratedTrees) {
  std::mt19937 rng(108);
  int encoded = 0;
  for (int round = 0; round < 300; ++round) {
    const bool crlf = round % 4 == 1;
    const bool indent_only = round % 5 == 2;
    std::vector<std::string> lines{test::random_name(rng)};
    // Depth-first: each entry gets 0 to 3 children, up to depth 5.
    auto draw = [&](auto& self, const std::string& prefix, int depth) -> void {
      const int children = depth >= 5 ? 0 : static_cast<int>(rng() % 4);
      for (int i = 0; i < children; ++i) {
        const bool last = i + 1 == children;
        const std::string name = test::random_name(rng);
        if (indent_only) {
          lines.push_back(prefix + "    " + name);
          self(self, prefix + "    ", depth + 1);
        } else {
          lines.push_back(prefix + (last ? "└── " : "├── ") + name);
          self(self, prefix + (last ? "    " : "│   "), depth + 1);
        }
      }
    };
    draw(draw, "", 0);
    if (round % 3 == 0) {
      lines.push_back("");
      lines.push_back(std::to_string(lines.size()) + " entries");
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? (crlf ? "\r\n" : "\n") : "") + lines[i];
    if (round % 2 == 0) text += crlf ? "\r\n" : "\n";

    const std::optional<std::string> wire = tree::encode(text);
    if (!wire) {
      // Only a tree too small to encode is refused.
      EXPECT_LT(lines.size(), 4u) << text;
      continue;
    }
    ++encoded;
    EXPECT_EQ(tree::decode(*wire), text);
    EXPECT_TRUE(certificate::verify(*wire, certificate::certify(text)));
  }
  EXPECT_GT(encoded, 150);
}

// Real trees of this machine through hv_compress and hv_verify: cargo tree,
// npm ls and tree -L 1 compress as trees and verify; tree 2.1's nested
// levels ("│", two U+00A0, a space) and npm ls --all's "├─┬" and "│ " units
// are not drawing units here, and those outputs stay as they are.
TEST(TreeEncode, RealTreesCompressAndVerify) {
  for (std::string_view file : {"text/cargo_tree.txt", "text/npm_ls.txt", "text/tree_flat.txt"}) {
    const std::string block = test::data_file(file);
    ASSERT_TRUE(tree::encode(block)) << file;
    const test::Compressed c = test::compress_and_verify(block);
    EXPECT_EQ(c.kind, "compressed") << file;
    EXPECT_EQ(c.transform, "tree") << file;
    EXPECT_TRUE(c.verifies) << file;
  }
  for (std::string_view file : {"text/tree_nested.txt", "text/tree_dirs.txt", "text/npm_ls_all.txt"}) {
    const std::string block = test::data_file(file);
    EXPECT_FALSE(tree::encode(block)) << file;
    const test::Compressed c = test::compress_and_verify(block);
    EXPECT_NE(c.kind, "compressed") << file;
    if (c.kind != "verbatim") {
      EXPECT_TRUE(c.verifies) << file;
    }
  }
}

TEST(TreeDecode, IsInTheVerificationList) {
  const std::string text = "r\n├── a\n├── b\n└── c\n";
  const auto decoded = codecs::decode(*tree::encode(text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<std::string>(*decoded), text);
}

}  // namespace
