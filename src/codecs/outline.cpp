#include "codecs/outline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "unicode/text.h"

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

// Byte-wise prefix test; the first byte is compared inline since it rules
// out most entries.
bool begins(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && s[0] == prefix[0] &&
         std::memcmp(s.data() + 1, prefix.data() + 1, prefix.size() - 1) == 0;
}

// The bytes a modifier or a keyword begins with: a line that begins with
// any other byte, as most lines of prose, data and white space do, is
// settled by one lookup.
constexpr std::array<bool, 256> opening_bytes = [] {
  std::array<bool, 256> t{};
  for (const std::string_view m : modifiers) t[static_cast<unsigned char>(m[0])] = true;
  for (const std::string_view k : keywords) t[static_cast<unsigned char>(k[0])] = true;
  return t;
}();

bool is_declaration(std::string_view rest) noexcept {
  if (rest.empty() || !opening_bytes[static_cast<unsigned char>(rest[0])]) return false;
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
  std::string_view t = unicode::trim_end(rest);
  while (!t.empty() && (t.back() == '(' || t.back() == '{' || t.back() == ':')) t.remove_suffix(1);
  return unicode::prefix_chars(unicode::trim_end(t), max_text_chars);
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

    const std::string_view rest = unicode::trim_start(line);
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
