#include "codecs/tree.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "platform/huge_pages.h"

namespace hv::tree {
namespace {

using detail::Line;

constexpr std::string_view kBar = "\u2502   ";       // an ancestor with later siblings
constexpr std::string_view kBlank = "    ";          // an ancestor that was last
constexpr std::string_view kTee = "\u251c\u2500\u2500 ";   // an entry with later siblings
constexpr std::string_view kElbow = "\u2514\u2500\u2500 ";  // the last entry
static_assert(kBar.size() == 6 && kTee.size() == 10 && kElbow.size() == 10);

// A drawn line: its level units, whether a connector follows them, and the
// rest after both.
struct Drawn {
  std::size_t levels = 0;
  bool connector = false;
  std::string_view rest;
};

Drawn read_drawn(std::string_view line) noexcept {
  Drawn d;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view left = line.substr(pos);
    if (left.starts_with(kBar)) {
      pos += kBar.size();
    } else if (left.starts_with(kBlank)) {
      pos += kBlank.size();
    } else {
      break;
    }
    ++d.levels;
  }
  const std::string_view left = line.substr(pos);
  if (left.starts_with(kTee) || left.starts_with(kElbow)) {
    d.connector = true;
    pos += kTee.size();
  }
  d.rest = line.substr(pos);
  return d;
}

// Whether a line is drawn without levels or a connector by its first
// byte alone: every unit of either begins with a space or with 0xE2.
inline bool drawn_plain(std::string_view line) noexcept {
  return line.empty() || (line[0] != ' ' && line[0] != '\xE2');
}

template <class Out>
void append_levels(const std::vector<std::uint8_t>& ancestors, std::size_t levels, Out& out) {
  for (std::size_t i = 0; i < levels; ++i)
    out += i < ancestors.size() && ancestors[i] == 0 ? kBar : kBlank;
}

}  // namespace

namespace detail {

std::optional<Line> read_line(std::string_view piece) noexcept {
  const std::size_t spaces = std::min(piece.find_first_not_of(' '), piece.size());
  if (spaces % 2 != 0) return std::nullopt;
  const std::size_t k = spaces / 2;
  const std::string_view after = piece.substr(spaces);
  if (after.starts_with("- ")) return Line{Line::Kind::connector, k + 1, after.substr(2)};
  if (k > 0) return Line{Line::Kind::indent, k, after};
  return Line{Line::Kind::plain, 0, piece};
}

std::optional<std::vector<std::uint8_t>> last_flags(std::string_view body) {
  // Walking from the end, open[d] says what the nearest later line that
  // decides a connector of depth d said: 1 for "a sibling follows", 0 for
  // "last". Depths at or past open.size() were decided "last" (or by the
  // end). A connector of depth e answers 1 for e, 0 for every deeper one
  // and passes shallower ones over; a plain line answers 0 for all; a line
  // indented k levels answers 0 for depth k + 1 alone. So each line costs
  // at most its own depth, and the pass is linear in the body.
  std::vector<std::uint8_t> flags(wire::count_pieces(body, '\n'));
  std::vector<std::uint8_t> open;
  std::size_t end = body.size();  // where line i ends: its line feed or the end
  for (std::size_t i = flags.size(); i-- > 0;) {
    // Line i > 0 follows a line feed somewhere before `end`.
    const std::size_t start =
        i == 0 ? 0
               : static_cast<std::size_t>(static_cast<const char*>(memrchr(body.data(), '\n', end)) - body.data()) + 1;
    const auto line = read_line(body.substr(start, end - start));
    if (!line) return std::nullopt;
    if (i > 0) end = start - 1;
    switch (line->kind) {
      case Line::Kind::plain:
        open.clear();
        break;
      case Line::Kind::indent:
        if (line->depth + 1 < open.size()) open[line->depth + 1] = 0;
        break;
      case Line::Kind::connector: {
        const std::size_t d = line->depth;
        flags[i] = d < open.size() && open[d] != 0 ? 0 : 1;
        open.resize(d + 1, 0);
        open[d] = 1;
        break;
      }
    }
  }
  return flags;
}

}  // namespace detail

std::optional<std::string> encode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool final_newline = text.back() == '\n';
  const std::string_view body = final_newline ? text.substr(0, text.size() - 1) : text;
  if (wire::count_pieces(body, '\n') < 4) return std::nullopt;

  // The wire is written only when some line is drawn deeper than the left
  // margin, which the first such line settles. Every prefix is written
  // shorter than it is drawn (two bytes a level or a connector, for four
  // to ten), so the wire takes at most its header and the body with a line
  // feed before each line: it is written in place into that much room.
  bool any_depth = false;
  for (wire::Splitter split(body, '\n'); const auto line = split.next();) {
    if (!drawn_plain(*line)) {
      const Drawn d = read_drawn(*line);
      if (d.levels != 0 || d.connector) {
        any_depth = true;
        break;
      }
    }
  }
  if (!any_depth) return std::nullopt;
  std::string out;
  const std::size_t room = magic.size() + 1 + body.size() + 1;
  huge_pages::reserve(out, room);
  out.resize(room);
  char* w = out.data();
  const auto put = [&w](std::string_view s) {
    std::memcpy(w, s.data(), s.size());
    w += s.size();
  };
  put(magic);
  *w++ = final_newline ? '1' : '0';
  for (wire::Splitter split(body, '\n'); const auto line = split.next();) {
    *w++ = '\n';
    if (drawn_plain(*line)) {
      put(*line);
      continue;
    }
    const Drawn d = read_drawn(*line);
    // A line written with an odd number of leading spaces reads back as no
    // line of the format: such a wire never decodes, so none is written.
    if (!d.connector && std::min(d.rest.find_first_not_of(' '), d.rest.size()) % 2 != 0) return std::nullopt;
    std::memset(w, ' ', 2 * d.levels);
    w += 2 * d.levels;
    if (d.connector) put("- ");
    put(d.rest);
  }
  out.resize(static_cast<std::size_t>(w - out.data()));

  if (!decodes_to(out, text)) return std::nullopt;
  return out;
}

namespace {

// Draws into any output that takes appended pieces (a string, or a
// wire::MatchSink); false when the wire is not valid.
template <class Out>
bool decode_into(std::string_view wire, Out& out) {
  const std::size_t first_nl = wire.find('\n');
  const std::string_view header = wire.substr(0, first_nl);
  if (header != "HVTREE0" && header != "HVTREE1") return false;
  if (first_nl != std::string_view::npos) {
    const std::string_view body = wire.substr(first_nl + 1);
    // Each level of depth costs two bytes of wire and at most six of
    // output, and a connector two and ten: the most the lines can draw is
    // charged before anything is drawn, and reserved. A match against a
    // text keeps nothing, so there each line is read and charged as it is
    // drawn, the first line that differs settles the answer, and the
    // connectors' flags are worked out only once a connector comes.
    constexpr bool matching = std::is_same_v<Out, wire::MatchSink>;
    std::optional<std::vector<std::uint8_t>> flags;
    if constexpr (!matching) {
      flags = detail::last_flags(body);
      if (!flags) return false;
    }
    const auto charge = [](const Line& line) {
      return line.depth * kBar.size() + kTee.size() + line.rest.size() + 1;
    };
    codecs::DecodeBudget budget(wire.size());
    if constexpr (!matching) {
      for (wire::Splitter split(body, '\n'); const auto piece = split.next();) {
        if (!budget.take(charge(*detail::read_line(*piece)))) return false;
      }
      out.reserve(budget.used() + 1);
    }
    std::vector<std::uint8_t> ancestors;  // per open level: 1 when it was last
    wire::Splitter split(body, '\n');
    for (std::size_t i = 0; const auto piece = split.next(); ++i) {
      Line line{};
      if constexpr (matching) {
        if (!out.ok()) return false;
        const std::optional<Line> read = detail::read_line(*piece);
        if (!read || !budget.take(charge(*read))) return false;
        line = *read;
        if (line.kind == Line::Kind::connector && !flags) {
          flags = detail::last_flags(body);
          if (!flags) return false;
        }
      } else {
        line = *detail::read_line(*piece);
      }
      if (i > 0) out += '\n';
      switch (line.kind) {
        case Line::Kind::plain:
          ancestors.clear();
          break;
        case Line::Kind::indent:
          if (ancestors.size() > line.depth) ancestors.resize(line.depth);
          append_levels(ancestors, line.depth, out);
          break;
        case Line::Kind::connector:
          if (ancestors.size() > line.depth - 1) ancestors.resize(line.depth - 1);
          append_levels(ancestors, line.depth - 1, out);
          out += (*flags)[i] != 0 ? kElbow : kTee;
          // The flag goes to the end of the list, which may hold fewer
          // levels than the line's depth: the format draws it so.
          ancestors.push_back((*flags)[i]);
          break;
      }
      out += line.rest;
    }
  }
  if (header.back() == '1') out += '\n';
  return true;
}

}  // namespace

std::optional<std::string> decode(std::string_view wire) {
  std::string out;
  if (!decode_into(wire, out)) return std::nullopt;
  return out;
}

bool decodes_to(std::string_view wire, std::string_view text) {
  wire::MatchSink out(text);
  return decode_into(wire, out) && out.matched();
}

}  // namespace hv::tree
