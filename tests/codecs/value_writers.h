// Test-only writers of the formats the library only reads (HVTC, HVGREP,
// HVKV, HVLOG, HVREC), and a generator of texts for them to write. They
// choose forms at random (constant, dictionary, raw, front-coded columns;
// pads; split type-string runs; unused trailing values) so that round trips
// cover what another producer may write. Shared by the tests and the codec
// benchmarks; none of it is in the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/search.h"
#include "json/writer.h"
#include "unicode/unicode.h"

namespace hv::test::value_writers {

using Rng = std::mt19937_64;

inline bool chance(Rng& rng, unsigned percent) { return rng() % 100 < percent; }

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// A number as a producer may write it: sometimes with a "+" or leading zeros.
inline std::string number(std::uint64_t n, Rng& rng, bool sign = true) {
  std::string s = std::to_string(n);
  if (chance(rng, 5)) s.insert(0, "00");
  if (sign && chance(rng, 5)) s.insert(0, "+");
  return s;
}

// Returns the lines of a value column holding exactly `values` (none of
// which holds a line feed), in a form picked at random among those that fit.
inline std::vector<std::string> value_column(const std::vector<std::string>& values, Rng& rng) {
  std::vector<std::string> out;
  const bool all_same =
      std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values.front(); });
  if (all_same && chance(rng, 70)) {
    out.push_back("C\t" + (values.empty() ? std::string(chance(rng, 50) ? "ignored" : "") : values.front()));
    return out;
  }
  switch (rng() % 3) {
    case 0: {
      std::vector<std::string> entries;
      std::map<std::string, std::size_t> slot;
      for (const std::string& v : values)
        if (slot.emplace(v, entries.size()).second) entries.push_back(v);
      if (chance(rng, 30)) entries.push_back("unused entry");
      // Shuffle the entries so that indexes are not just first-seen order.
      std::vector<std::size_t> order(entries.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<std::string> shuffled(entries.size());
      std::vector<std::size_t> where(entries.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        shuffled[i] = entries[order[i]];
        where[order[i]] = i;
      }
      out.push_back("D\t" + number(shuffled.size(), rng));
      for (const std::string& e : shuffled) out.push_back(e);
      std::string index_line = chance(rng, 20) ? " " : "";
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) index_line += chance(rng, 20) ? "  " : " ";
        index_line += number(where[slot[values[i]]], rng);
      }
      if (chance(rng, 20)) index_line += " ";
      out.push_back(index_line);
      return out;
    }
    case 1:
      out.push_back("R");
      for (const std::string& v : values) out.push_back(v);
      return out;
    default: {
      out.push_back("F");
      std::string_view prev;
      for (const std::string& v : values) {
        // The longest common prefix in whole characters.
        std::size_t i = 0, j = 0, chars = 0;
        while (i < prev.size() && j < v.size()) {
          std::size_t a = i, b = j;
          unicode::next(prev, a);
          unicode::next(v, b);
          if (a - i != b - j || prev.substr(i, a - i) != std::string_view(v).substr(j, b - j)) break;
          i = a;
          j = b;
          ++chars;
        }
        std::uint64_t keep = chars;
        // A prefix length past the previous value takes all of it.
        if (i == prev.size() && chance(rng, 20)) keep += 1 + rng() % 1000;
        out.push_back(number(keep, rng) + " " + v.substr(j));
        prev = v;
      }
      return out;
    }
  }
}

// Returns a type string for one letter per line, with runs split and empty
// runs added at random.
inline std::string type_string(const std::string& letters, std::string_view alphabet, Rng& rng) {
  std::string out;
  std::size_t i = 0;
  while (i < letters.size()) {
    std::size_t j = i;
    while (j < letters.size() && letters[j] == letters[i]) ++j;
    std::size_t run = j - i;
    if (run > 1 && chance(rng, 15)) run = 1 + rng() % (run - 1);
    if (chance(rng, 5)) out += std::string(1, alphabet[rng() % alphabet.size()]) + "0";
    out += std::string(1, letters[i]) + number(run, rng, false);
    i += run;
  }
  return out;
}

inline void append_lines(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// ---- HVTC ----------------------------------------------------------------

// One line cut into gaps (runs of spaces) and cells (runs of other bytes):
// gaps.size() == cells.size() + 1.
struct Cut {
  std::vector<std::string> gaps, cells;
};
inline Cut cut(std::string_view line) {
  Cut c;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < line.size() && line[j] == ' ') ++j;
    c.gaps.emplace_back(line.substr(i, j - i));
    if (j == line.size()) return c;
    i = j;
    while (j < line.size() && line[j] != ' ') ++j;
    c.cells.emplace_back(line.substr(i, j - i));
    i = j;
  }
}

// Returns the pad width under which every row's gap is exactly the pad of its
// cell, or nothing.
inline std::optional<std::uint64_t> pad_width(const std::vector<std::string>& gaps,
                                              const std::vector<std::string>& cells) {
  std::optional<std::uint64_t> width;
  std::uint64_t ceiling = UINT64_MAX;  // a row with no gap has a cell at least as wide
  for (std::size_t r = 0; r < gaps.size(); ++r) {
    const std::uint64_t chars = unicode::length(cells[r]);
    if (gaps[r].find_first_not_of(' ') != std::string::npos) return std::nullopt;
    if (gaps[r].empty()) {
      ceiling = std::min(ceiling, chars);
      continue;
    }
    const std::uint64_t w = chars + gaps[r].size();
    if (width && *width != w) return std::nullopt;
    width = w;
  }
  if (!width) return ceiling == UINT64_MAX ? 0 : ceiling;
  if (*width > ceiling) return std::nullopt;
  return width;
}

inline std::string write_hvtc(std::string_view text, Rng& rng) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<Cut> cuts;
  std::map<std::size_t, std::size_t> by_cells;
  for (std::string_view l : lines) {
    cuts.push_back(cut(l));
    ++by_cells[cuts.back().cells.size()];
  }
  // The table has the commonest number of cells, or at random any other.
  std::size_t k = 0, best = 0;
  for (const auto& [cells, n] : by_cells)
    if (n > best) best = n, k = cells;
  if (chance(rng, 20)) k = std::next(by_cells.begin(), static_cast<long>(rng() % by_cells.size()))->first;

  std::string letters;
  std::vector<std::string> verbatim;
  std::vector<std::vector<std::string>> cells(k), gaps(k + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (cuts[i].cells.size() != k || chance(rng, 5)) {
      letters += 'E';
      verbatim.emplace_back(lines[i]);
      continue;
    }
    letters += 'T';
    for (std::size_t j = 0; j < k; ++j) cells[j].push_back(cuts[i].cells[j]);
    for (std::size_t j = 0; j <= k; ++j) gaps[j].push_back(cuts[i].gaps[j]);
  }
  std::size_t r = letters.size() - verbatim.size();
  // Rows that no line uses.
  if (chance(rng, 20)) {
    const std::size_t extra = 1 + rng() % 3;
    for (std::size_t e = 0; e < extra; ++e) {
      for (auto& c : cells) c.push_back(chance(rng, 50) ? "x" : "");
      for (auto& g : gaps) g.push_back(chance(rng, 50) ? " " : "");
    }
    r += extra;
  }
  const bool tail = chance(rng, 30);
  std::vector<std::string> out;
  out.push_back("HVTC\t" + number(lines.size(), rng) + "\t" + number(k, rng) + "\t" + number(r, rng) +
                (tail ? "\t1" : chance(rng, 10) ? "\t2" : "") + (chance(rng, 10) ? "\tignored" : ""));
  out.push_back(type_string(letters, "TE", rng));
  append_lines(out, verbatim);
  for (const auto& c : cells) append_lines(out, value_column(c, rng));
  const std::size_t gap_columns = tail ? k : k + 1;
  for (std::size_t j = 0; j < gap_columns; ++j) {
    std::vector<std::string> forms;
    if (j < k)
      if (const auto w = pad_width(gaps[j], cells[j]); w && chance(rng, 80))
        forms.push_back("P\t<\t" + number(*w, rng));
    if (j > 0)
      if (const auto w = pad_width(gaps[j], cells[j - 1]); w && chance(rng, 80))
        forms.push_back("P\t>\t" + number(*w, rng) + (chance(rng, 20) ? "\textra" : ""));
    if (!forms.empty()) {
      out.push_back(forms[rng() % forms.size()]);
      continue;
    }
    append_lines(out, value_column(gaps[j], rng));
  }
  if (tail) append_lines(out, value_column(gaps[k], rng));
  if (chance(rng, 10)) out.push_back("lines after the last column are not read");
  return join(out);
}

// ---- HVGREP --------------------------------------------------------------

inline std::string write_hvgrep(std::string_view text, Rng& rng) {
  std::string letters;
  std::vector<std::string> verbatim, paths, numbers, texts, rests;
  std::vector<std::string> known;  // paths of earlier matches, for context lines
  for (std::string_view line : split_lines(text)) {
    if (const auto m = search::split_match(line); m && chance(rng, 95)) {
      letters += 'M';
      paths.emplace_back(m->path);
      numbers.emplace_back(m->line_number);
      texts.emplace_back(m->text);
      known.emplace_back(m->path);
      continue;
    }
    // A path line: a known path that the line begins with, or any split.
    std::optional<std::size_t> split;
    for (auto it = known.rbegin(); it != known.rend() && it - known.rbegin() < 4; ++it)
      if (line.starts_with(*it)) split = it->size();
    if (!split && chance(rng, 10)) {
      // Anywhere between two characters: the wire stays UTF-8.
      std::size_t at = rng() % (line.size() + 1);
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
      split = at;
    }
    if (split && chance(rng, 90)) {
      letters += 'P';
      paths.emplace_back(line.substr(0, *split));
      rests.emplace_back(line.substr(*split));
      continue;
    }
    letters += 'V';
    verbatim.emplace_back(line);
  }
  std::size_t m = numbers.size(), p = rests.size();
  if (chance(rng, 15)) {  // values that no entry takes
    ++m;
    numbers.push_back("1");
    texts.push_back("unused");
    paths.push_back("unused/path");
  }
  std::vector<std::string> out;
  out.push_back("HVGREP\t" + number(letters.size(), rng) + "\t" + number(m, rng) + "\t" + number(p, rng) +
                (chance(rng, 10) ? "\textra" : ""));
  out.push_back(type_string(letters, "MPV", rng));
  append_lines(out, verbatim);
  append_lines(out, value_column(paths, rng));
  append_lines(out, value_column(numbers, rng));
  append_lines(out, value_column(texts, rng));
  append_lines(out, value_column(rests, rng));
  return join(out);
}

// ---- HVKV ----------------------------------------------------------------

inline std::string write_hvkv(std::string_view text, Rng& rng) {
  std::string letters;
  std::vector<std::string> verbatim, keys, values;
  for (std::string_view line : split_lines(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || chance(rng, 5)) {
      letters += 'V';
      verbatim.emplace_back(line);
      continue;
    }
    // Any equals sign may split the line: the others stay in key or value.
    std::size_t at = eq;
    if (chance(rng, 20)) {
      const std::size_t last = line.rfind('=');
      at = last;
    }
    letters += 'K';
    keys.emplace_back(line.substr(0, at));
    values.emplace_back(line.substr(at + 1));
  }
  std::size_t k = keys.size();
  if (chance(rng, 15)) {
    ++k;
    keys.push_back("unused");
    values.push_back("unused");
  }
  std::vector<std::string> out;
  out.push_back("HVKV\t" + number(letters.size(), rng) + "\t" + number(k, rng) + (chance(rng, 10) ? "\textra" : ""));
  out.push_back(type_string(letters, "KV", rng));
  append_lines(out, verbatim);
  append_lines(out, value_column(keys, rng));
  append_lines(out, value_column(values, rng));
  if (chance(rng, 10)) out.push_back("not read");
  return join(out);
}

// ---- HVREC ---------------------------------------------------------------

inline std::string write_hvrec(std::string_view text, Rng& rng) {
  const std::vector<std::string_view> lines = split_lines(text);
  // The empty text may also be written as no lines at all.
  const std::size_t n = text.empty() && chance(rng, 50) ? 0 : lines.size();
  const std::size_t k = 1 + rng() % 6;
  std::vector<std::vector<std::string>> columns(k);
  for (std::size_t j = 0; j < n; ++j) columns[j % k].emplace_back(lines[j]);
  std::vector<std::string> out;
  out.push_back("HVREC\t" + number(n, rng) + "\t" + number(k, rng) + (chance(rng, 10) ? "\textra" : ""));
  for (const auto& c : columns) append_lines(out, value_column(c, rng));
  if (chance(rng, 10)) out.push_back("not read");
  return join(out);
}

// ---- HVLOG ---------------------------------------------------------------

// Digit runs (and NUL bytes, which a template cannot hold as themselves)
// become placeholders; the rest of the line is its template.
inline std::string write_hvlog(std::string_view text, Rng& rng) {
  const std::vector<std::string_view> lines = split_lines(text);
  const std::size_t n = text.empty() && chance(rng, 50) ? 0 : lines.size();
  std::vector<std::string> templates;
  std::map<std::string, std::size_t> slot;
  std::vector<std::string> index_lines;
  for (std::size_t j = 0; j < n; ++j) {
    const std::string_view line = lines[j];
    std::string tpl;
    std::vector<std::string> args;
    const bool digits = chance(rng, 80);
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\0') {
        tpl.push_back('\0');
        args.emplace_back(1, '\0');
        ++i;
      } else if (digits && line[i] >= '0' && line[i] <= '9') {
        std::size_t e = i;
        while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
        tpl.push_back('\0');
        args.emplace_back(line.substr(i, e - i));
        i = e;
      } else if (line[i] == '\t') {
        // A tab may stay in the template (escaped) but never in an argument.
        tpl.push_back('\t');
        ++i;
      } else {
        tpl.push_back(line[i++]);
      }
    }
    const auto [it, added] = slot.emplace(tpl, templates.size());
    if (added) templates.push_back(tpl);
    std::string index_line = number(it->second, rng);
    for (const std::string& a : args) index_line += "\t" + a;
    index_lines.push_back(index_line);
  }
  if (chance(rng, 20)) templates.push_back(std::string("unused \0 template", 17));
  std::vector<std::string> out;
  out.push_back(std::string("HVLOG") + (chance(rng, 30) ? "" : chance(rng, 50) ? " " : "\t ") + number(n, rng) +
                (chance(rng, 10) ? " " : ""));
  out.push_back(number(templates.size(), rng));
  for (const std::string& t : templates) out.push_back((chance(rng, 10) ? " " : "") + json::quote(t));
  append_lines(out, index_lines);
  return join(out);
}

// ---- Texts ---------------------------------------------------------------

// Returns a random text of tool-output shapes: aligned tables, search
// results with context, key=value lines, log lines and noise, with
// multi-byte characters, tabs, carriage returns and colons.
inline std::string random_text(Rng& rng) {
  static const char* const words[] = {"alpha", "β", "gamma", "déjà", "x", "→", "42", "007", "a.b", "", "日本",
                                      "key=v", "src/a.rs", "::", "\t", "\r", "z"};
  auto word = [&] { return std::string(words[rng() % std::size(words)]); };
  std::vector<std::string> lines;
  const std::size_t blocks = 1 + rng() % 4;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t rows = rng() % 8;
    switch (rng() % 6) {
      case 0: {  // an aligned table
        const std::size_t cols = 1 + rng() % 4;
        std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(cols));
        std::vector<std::size_t> width(cols, 0);
        std::vector<bool> right(cols);
        for (std::size_t c = 0; c < cols; ++c) right[c] = chance(rng, 50);
        for (auto& row : cells)
          for (std::size_t c = 0; c < cols; ++c) {
            row[c] = chance(rng, 50) ? std::to_string(rng() % 100000) : word();
            if (row[c].empty() || row[c].find_first_of(" \t\r") != std::string::npos) row[c] = "ok";
            width[c] = std::max(width[c], unicode::length(row[c]));
          }
        for (const auto& row : cells) {
          std::string line = chance(rng, 30) ? "  " : "";
          for (std::size_t c = 0; c < cols; ++c) {
            const std::string pad(width[c] - unicode::length(row[c]), ' ');
            if (c > 0) line += "  ";
            line += right[c] ? pad + row[c] : row[c] + (c + 1 < cols ? pad : "");
          }
          lines.push_back(line);
        }
        break;
      }
      case 1: {  // search results
        const std::string path = std::string(chance(rng, 50) ? "src/" : "lib/") + word() + ".rs";
        for (std::size_t i = 0; i < rows; ++i) {
          const std::string n = std::to_string(1 + rng() % 500);
          if (chance(rng, 70))
            lines.push_back(path + ":" + n + ":" + word() + " " + word() + (chance(rng, 20) ? ":" : ""));
          else if (chance(rng, 70))
            lines.push_back(path + "-" + n + "-" + word());
          else
            lines.push_back("--");
        }
        break;
      }
      case 2:  // key=value
        for (std::size_t i = 0; i < rows; ++i) lines.push_back(word() + "=" + word() + (chance(rng, 10) ? "=x" : ""));
        break;
      case 3:  // log lines
        for (std::size_t i = 0; i < rows; ++i)
          lines.push_back("connected to db" + std::to_string(rng() % 9) + " in " + std::to_string(rng() % 900) +
                          " ms" + (chance(rng, 10) ? std::string(1, '\0') : ""));
        break;
      default:  // noise
        for (std::size_t i = 0; i < rows; ++i) {
          std::string line;
          const std::size_t len = rng() % 12;
          for (std::size_t c = 0; c < len; ++c) line += chance(rng, 25) ? " " : word();
          lines.push_back(line);
        }
    }
  }
  std::string text = join(lines);
  if (chance(rng, 30)) text.push_back('\n');
  return text;
}

}  // namespace hv::test::value_writers
