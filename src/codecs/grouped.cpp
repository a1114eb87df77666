#include "codecs/grouped.h"

#include <algorithm>
#include <vector>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "platform/huge_pages.h"

namespace hv::grouped {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A search hit: some ":" followed by one or more digits and another ":".
// Each digit run is read once from the colon before it, so this is linear.
bool grep_like(std::string_view line) noexcept {
  std::size_t i = line.find(':');
  while (i != std::string_view::npos) {
    std::size_t j = i + 1;
    while (j < line.size() && is_digit(line[j])) ++j;
    if (j == line.size()) return false;
    if (j > i + 1 && line[j] == ':') return true;
    i = line.find(':', j);
  }
  return false;
}

// The directory of a listed path: up to and including its last "/".
std::string_view directory_of(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The directory of a search hit: that of the path before the first ":".
std::string_view grep_directory_of(std::string_view line) noexcept {
  return directory_of(line.substr(0, line.find(':')));
}

// Returns whether every line has a directory of its own. Listings list a
// directory's entries together, so a repeat next door settles it at once
// and the sort is for the rare text without one.
bool all_distinct(std::string_view body, bool grep) {
  std::vector<std::string_view> dirs;
  for (wire::Splitter split(body, '\n'); const auto line = split.next();) {
    const std::string_view dir = grep ? grep_directory_of(*line) : directory_of(*line);
    if (!dirs.empty() && dirs.back() == dir) return false;
    dirs.push_back(dir);
  }
  std::sort(dirs.begin(), dirs.end());
  return std::adjacent_find(dirs.begin(), dirs.end()) == dirs.end();
}

}  // namespace

std::optional<std::string> encode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool final_newline = text.back() == '\n';
  const std::string_view body = final_newline ? text.substr(0, text.size() - 1) : text;

  std::size_t lines = 0;
  bool all_grep = true;
  bool any_grep = false;
  bool any_empty_or_tab = false;
  bool any_slash = false;
  for (wire::Splitter split(body, '\n'); const auto line = split.next();) {
    ++lines;
    const bool g = grep_like(*line);
    all_grep = all_grep && g;
    any_grep = any_grep || g;
    any_empty_or_tab = any_empty_or_tab || line->empty() || line->find('\t') != std::string_view::npos;
    any_slash = any_slash || line->find('/') != std::string_view::npos;
    // Neither flag can change back: the text is refused below, whatever
    // lines follow.
    if (!all_grep && (any_grep || any_empty_or_tab)) return std::nullopt;
  }
  if (lines < 3) return std::nullopt;
  if (!all_grep && (any_grep || any_empty_or_tab || !any_slash)) return std::nullopt;
  if (all_distinct(body, all_grep)) return std::nullopt;

  const auto write = [&](auto& out) {
    out += magic;
    out += final_newline ? " 1" : " 0";
    std::string_view previous;
    bool first = true;
    for (wire::Splitter split(body, '\n'); const auto line = split.next();) {
      const std::string_view dir = all_grep ? grep_directory_of(*line) : directory_of(*line);
      // The first line always opens a group, even under the empty directory.
      if (first || dir != previous) {
        out += '\n';
        out += dir;
      }
      out += "\n\t";
      out += line->substr(dir.size());
      previous = dir;
      first = false;
    }
  };
  // The wire is measured first and written into a string of its size.
  wire::SizeSink size;
  write(size);
  std::string out;
  huge_pages::reserve(out, size.size());
  write(out);

  if (!decodes_to(out, text)) return std::nullopt;
  return out;
}

namespace {

// Decodes into any output that takes appended pieces (a string, or a
// wire::MatchSink); false when the wire is not valid.
template <class Out>
bool decode_into(std::string_view wire, Out& out) {
  const std::string_view header = wire.substr(0, wire.find('\n'));
  if (header != "HVGRP 0" && header != "HVGRP 1") return false;

  // A directory line costs its bytes once but stands before every entry
  // under it, so a short wire can spell a huge text: the whole output is
  // measured and charged in a first pass, before anything is built.
  const std::string_view body = wire.substr(std::min(wire.size(), header.size() + 1));
  codecs::DecodeBudget budget(wire.size());
  std::size_t entries = 0;
  std::string_view dir;
  for (wire::Splitter pass(body, '\n'); const auto piece = pass.next();) {
    if (piece->empty() || piece->front() != '\t') {
      dir = *piece;
    } else if (!budget.take(dir.size() + piece->size())) {  // the tab's byte pays for the line feed
      return false;
    } else {
      ++entries;
    }
  }

  out.reserve(budget.used() + 1);
  dir = {};
  for (wire::Splitter pass(body, '\n'); const auto piece = pass.next();) {
    if (piece->empty() || piece->front() != '\t') {
      dir = *piece;
      continue;
    }
    out += dir;
    out += piece->substr(1);
    if (--entries > 0) out += '\n';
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

}  // namespace hv::grouped
