#include "codecs/outline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "unicode/unicode.h"

namespace hv::outline {
namespace {

// Tried in this order, restarting from the top after each removal; each
// ends in exactly one blank, so a double blank ends the removal.
constexpr std::array<std::string_view, 18> modifiers = {
    "pub ",    "pub(crate) ", "pub(super) ", "public ", "private ", "protected ",
    "internal ", "export ",   "default ",    "async ",  "static ",  "final ",
    "abstract ", "sealed ",   "open ",       "override ", "unsafe ", "const ",
};

// No entry is a prefix of another, so the order does not matter.
constexpr std::array<std::string_view, 27> keywords = {
    "fn ",     "def ",    "func ",    "function ", "class ",     "struct ",     "enum ",
    "trait ",  "impl ",   "interface ", "protocol ", "extension ", "type ",      "module ",
    "mod ",    "namespace ", "package ", "object ",  "record ",    "macro_rules!", "import ",
    "from ",   "use ",    "#include", "let ",      "var ",       "val ",
};

constexpr std::size_t max_text_chars = 90;
constexpr std::size_t max_indent_steps = 6;

// A declaration found by scan(): its line without leading white space; the
// displayed text is derived only when needed.
struct DeclView {
  std::string_view rest;
  std::size_t line;
  std::size_t depth;
};

// White_Space of the ASCII characters, taken from the Unicode module once so
// that trimming needs no call per ASCII character.
const std::array<bool, 128>& ascii_space() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = unicode::is_white_space(c);
    return t;
  }();
  return table;
}

// Reads the character at byte offset i, advancing i; returns whether it is
// White_Space.
bool next_is_space(std::string_view s, std::size_t& i, const std::array<bool, 128>& ascii) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return ascii[b];
  }
  return unicode::is_white_space(unicode::next(s, i));
}

std::string_view trim_start(std::string_view s) noexcept {
  const auto& ascii = ascii_space();
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!next_is_space(s, j, ascii)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  const auto& ascii = ascii_space();
  // An ASCII byte is always a character of its own, so ASCII endings are
  // trimmed from the back; anything else takes a forward pass, which reads
  // invalid bytes exactly as unicode::next reads them from the front.
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) {
    if (!ascii[static_cast<unsigned char>(s.back())]) return s;
    s.remove_suffix(1);
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!next_is_space(s, i, ascii)) end = i;
  }
  return s.substr(0, end);
}

// Byte-wise prefix test; the first byte is compared inline since it rules
// out most entries.
bool begins(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && s[0] == prefix[0] &&
         std::memcmp(s.data() + 1, prefix.data() + 1, prefix.size() - 1) == 0;
}

bool is_declaration(std::string_view rest) noexcept {
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string_view m : modifiers) {
      if (begins(rest, m)) {
        rest.remove_prefix(m.size());
        removed = true;
        break;
      }
    }
  }
  return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return begins(rest, k); });
}

// The displayed text of a declaration whose line, without leading white
// space, is `rest`.
std::string_view decl_text(std::string_view rest) noexcept {
  std::string_view t = trim_end(rest);
  while (!t.empty() && (t.back() == '(' || t.back() == '{' || t.back() == ':')) t.remove_suffix(1);
  t = trim_end(t);
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_text_chars && i < t.size(); ++n) unicode::next(t, i);
  return t.substr(0, i);
}

std::size_t indent_steps(std::string_view line) noexcept {
  std::size_t tabs = 0;
  std::size_t spaces = 0;
  for (const char c : line) {
    if (c == '\t') {
      ++tabs;
    } else if (c == ' ') {
      ++spaces;
    } else {
      break;
    }
  }
  return tabs + spaces / 4;
}

std::size_t count_lines(std::string_view text) noexcept {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Calls f(DeclView) for every declaration; returns the number of lines.
template <class F>
std::size_t scan(std::string_view text, F&& f) {
  const std::size_t lines = count_lines(text);
  const auto opens = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '{'));
  const bool brace_mode = std::uint64_t{lines} < 8 * opens;
  // A signed 32-bit count that wraps rather than overflows; only a text of
  // gigabytes of braces could reach the wrap.
  std::int32_t depth = 0;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;

    const std::string_view rest = trim_start(line);
    if (is_declaration(rest)) {
      const std::size_t d = brace_mode ? static_cast<std::size_t>(std::max<std::int32_t>(depth, 0)) : indent_steps(line);
      f(DeclView{rest, number, d});
    }
    std::int64_t delta = 0;
    for (const char c : line) delta += (c == '{') - (c == '}');
    depth = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth) + static_cast<std::uint32_t>(delta));
  }
  return lines;
}

void append_line(std::string& out, const DeclView& d) {
  out += '\n';
  out.append(2 * std::min(d.depth, max_indent_steps), ' ');
  out += 'L';
  out += std::to_string(d.line);
  out += ' ';
  out += decl_text(d.rest);
}

}  // namespace

std::vector<Decl> declarations(std::string_view text) {
  std::vector<Decl> out;
  scan(text, [&](const DeclView& d) { out.push_back(Decl{std::string(decl_text(d.rest)), d.line, d.depth}); });
  return out;
}

std::optional<std::string> outline(std::string_view text, std::size_t budget) {
  std::vector<DeclView> decls;
  const std::size_t lines = scan(text, [&](const DeclView& d) { decls.push_back(d); });
  if (decls.size() <= 2) return std::nullopt;
  std::string out = std::to_string(lines) + " lines";
  append_line(out, decls.front());
  std::string next;
  for (std::size_t k = 1; k < decls.size(); ++k) {
    next.clear();
    append_line(next, decls[k]);
    if (out.size() + next.size() > budget) {
      out += "\n+" + std::to_string(decls.size() - k) + " more declarations";
      break;
    }
    out += next;
  }
  return out;
}

}  // namespace hv::outline
