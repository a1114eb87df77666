#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/outline.h"

using namespace hv;

namespace {

struct Expect {
  std::string text;
  std::size_t line;
  std::size_t depth;
};

void expect_decls(std::string_view src, const std::vector<Expect>& want) {
  const std::vector<Decl> got = outline::declarations(src);
  ASSERT_EQ(got.size(), want.size()) << src;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << src;
    EXPECT_EQ(got[i].line, want[i].line) << src;
    EXPECT_EQ(got[i].depth, want[i].depth) << src;
  }
}

// Single lines in a text without "{" (indentation mode).
TEST(OutlineDeclarations, KeywordsModifiersAndText) {
  const struct {
    std::string_view line;
    std::optional<std::string_view> text;
  } cases[] = {
      {"        def load(self, path):", "def load(self, path)"},
      {"function(x) { return x; }", std::nullopt},
      {"#include<stdio.h>", "#include<stdio.h>"},
      {"fn", std::nullopt},
      {"fn ", "fn"},
      {"export default function f() ", "export default function f()"},
      {"pub  fn double_blank()", std::nullopt},
      {"Fn upper()", std::nullopt},
      {"public static final class Box:", "public static final class Box"},
      {"macro_rules! name", "macro_rules! name"},
      {"let x = f(", "let x = f"},
      // Trailing "(", "{" and ":" go first, then blanks once more: the "("
      // before the blank stays.
      {"class Foo( {", "class Foo("},
      {"const unsafe fn raw() -> u8", "const unsafe fn raw() -> u8"},
      // U+3000 counts as leading white space.
      {"\xE3\x80\x80" "use std::io;\xC2\xA0", "use std::io;"},
      {"\xE3\x80\x80" "\xFF" "use x", std::nullopt},
      {"  // fn commented()", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decls = outline::declarations(c.line);
    if (!c.text) {
      EXPECT_TRUE(decls.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(decls.size(), 1u) << c.line;
    EXPECT_EQ(decls[0].text, *c.text) << c.line;
    EXPECT_EQ(decls[0].line, 1u);
  }
}

TEST(OutlineDeclarations, BraceDepth) {
  // 7 lines and 3 "{": brace mode. The running depth counts braces inside
  // strings too, and may go negative.
  expect_decls("mod outer {\n"
               "    pub(crate) async fn run() {\n"
               "        let s = \"{\";\n"
               "    }\n"
               "}}}\n"
               "        fn after() }\n"
               "fn last()",
               {{"mod outer", 1, 0}, {"pub(crate) async fn run()", 2, 1}, {"let s = \"{\";", 3, 2},
                {"fn after() }", 6, 0}, {"fn last()", 7, 0}});
  // The count is -3 after line 2 and the three "{" of line 3 bring it to 0.
  expect_decls("}}}}\n{\nfn a() {{{\nfn b()\nfn c()\nx\ny", {{"fn a()", 3, 0}, {"fn b()", 4, 0}, {"fn c()", 5, 0}});
}

// Depths over long stretches of lines, with runs of braces thousands of
// bytes long between declarations and braces at every offset of a line:
// each declaration's depth is the running count of the lines before it.
TEST(OutlineDeclarations, BraceDepthOverLongStretches) {
  std::string src;
  std::vector<Expect> want;
  long depth = 0;
  std::size_t line = 0;
  for (int block = 0; block < 12; ++block) {
    src += "fn f" + std::to_string(block) + "() {\n";
    want.push_back({"fn f" + std::to_string(block) + "()", ++line, static_cast<std::size_t>(std::max(depth, 0L))});
    ++depth;
    const int filler = 3 + block * block * 40;  // up to 4,843 lines
    for (int i = 0; i < filler; ++i) {
      std::string l(static_cast<std::size_t>(i % 37), 'x');
      l.insert(static_cast<std::size_t>(i % 5) % (l.size() + 1), (i + block) % 3 == 0 ? "}" : "{");
      if (i % 11 == 0) l += "}}";
      for (const char c : l) depth += (c == '{') - (c == '}');
      src += l + "\n";
      ++line;
    }
  }
  src += "fn end()";
  want.push_back({"fn end()", ++line, static_cast<std::size_t>(std::max(depth, 0L))});
  expect_decls(src, want);
}

TEST(OutlineDeclarations, IndentationDepth) {
  // 8 lines and 1 "{": indentation mode; tabs count one step, spaces four.
  expect_decls("class A {\n"
               "\tdef b\n"
               "\t  def c\n"
               "   def d\n"
               "\t\t    def e\n"
               "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0" "def f\n"
               "\n"
               "        def g(self, path):\n",
               {{"class A", 1, 0}, {"def b", 2, 1}, {"def c", 3, 1}, {"def d", 4, 0}, {"def e", 5, 3},
                {"def f", 6, 0}, {"def g(self, path)", 8, 2}});
}

TEST(OutlineDeclarations, LinesAndCarriageReturns) {
  expect_decls("fn a()\r\n\r\nfn b()\r\r\nfn c()\r", {{"fn a()", 1, 0}, {"fn b()", 3, 0}, {"fn c()", 4, 0}});
  expect_decls("", {});
  expect_decls("\n\nfn a", {{"fn a", 3, 0}});
}

TEST(OutlineDeclarations, WhiteSpaceBeforeTheFirstWord) {
  // Blank lines of spaces, tabs and CR LF only count; every other white
  // space (vertical tab, form feed, a lone carriage return, white space
  // outside ASCII) is trimmed before a keyword as well; a line whose first
  // word can begin no keyword declares nothing.
  expect_decls("  \n\t\n \r\n\t \t\r\n\vdef a\n\f  def b\n\r def c\n\t\xC2\xA0""fn d\n"
               "\xE3\x80\x80""fn e\n  x def f\n\t9 fn g\n  #include <h>\n  \r\r\n \t",
               {{"def a", 5, 0}, {"def b", 6, 0}, {"def c", 7, 0}, {"fn d", 8, 1}, {"fn e", 9, 0},
                {"#include <h>", 12, 0}});
}

TEST(OutlineDeclarations, NumbersLongRunsOfBlankLines) {
  // Runs of blank lines of every length and mix of ASCII white space
  // before each declaration; the text ends in a line of spaces alone.
  std::string text;
  std::vector<Expect> want;
  std::size_t line = 0;
  for (std::size_t k = 0; k < 40; ++k) {
    for (std::size_t blank = 0; blank < k % 9; ++blank, ++line)
      text += std::string((k + blank) % 7, ' ') + std::string(blank % 3, '\t') + (blank % 4 == 2 ? "\v\r \f" : "") +
              (k % 4 == 3 ? "\r\n" : "\n");
    text += std::string(k % 5, ' ') + "fn f" + std::to_string(k) + "\n";
    want.push_back({"fn f" + std::to_string(k), ++line, k % 5 / 4});  // four spaces make a step
  }
  expect_decls(text + std::string(20, ' '), want);
  expect_decls(text + std::string(20, ' ') + "\n", want);
}

TEST(OutlineDeclarations, TextCutToNinetyCharacters) {
  std::string name;
  for (int i = 0; i < 96; ++i) name += "\xD0\xB6";  // U+0436, two bytes
  const auto decls = outline::declarations("fn " + name + "\n");
  ASSERT_EQ(decls.size(), 1u);
  EXPECT_EQ(decls[0].text, "fn " + name.substr(0, 2 * 87));
  // An invalid byte counts as one character.
  const auto bad = outline::declarations("fn " + std::string(100, '\xFF'));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].text, "fn " + std::string(87, '\xFF'));
}

TEST(Outline, NeedsThreeDeclarations) {
  EXPECT_FALSE(outline::outline("fn a()\nfn b()\nx = 1\n", 1000));
  EXPECT_FALSE(outline::outline("", 1000));
  EXPECT_EQ(outline::outline("fn a()\nfn b()\nfn c()\n", 1000), "3 lines\nL1 fn a()\nL2 fn b()\nL3 fn c()");
  EXPECT_EQ(outline::outline("fn a()\nfn b()\nfn c()", 1000), "3 lines\nL1 fn a()\nL2 fn b()\nL3 fn c()");
}

TEST(Outline, IndentCappedAtSixSteps) {
  std::string src;
  for (int i = 0; i < 9; ++i) src += "\t";
  src += "def deep\ndef a\n\tdef b\n";
  const auto decls = outline::declarations(src);
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[0].depth, 9u);
  EXPECT_EQ(outline::outline(src, 1000), "3 lines\n            L1 def deep\nL2 def a\n  L3 def b");
}

TEST(Outline, Budget) {
  const std::string src = "fn alpha()\nfn beta()\nfn gamma()\nfn delta()\n";
  const std::string full = "4 lines\nL1 fn alpha()\nL2 fn beta()\nL3 fn gamma()\nL4 fn delta()";
  const std::string two = "4 lines\nL1 fn alpha()\nL2 fn beta()";
  const struct {
    std::size_t budget;
    std::string out;
  } cases[] = {
      {full.size(), full},
      {full.size() - 1, "4 lines\nL1 fn alpha()\nL2 fn beta()\nL3 fn gamma()\n+1 more declarations"},
      {two.size(), two + "\n+2 more declarations"},
      // Smaller than the header and the first line: both are written anyway.
      {0, "4 lines\nL1 fn alpha()\n+3 more declarations"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline::outline(src, c.budget), c.out) << c.budget;
}

}  // namespace
