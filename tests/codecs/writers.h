// Test-only writers of the formats the library only reads ("[dict]",
// "[lines]", "[fl]", HVSHR), and generators of random texts and values to
// feed them. They exist to prove round trips through the decoders; they
// choose their encodings at random (codes, masks, codecs, delimiters,
// duplicate lines) so that many wire shapes are met, and they are written
// from the formats' grammar, independently of the decoders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "unicode/unicode.h"

namespace hv::test::writers {

using Rng = std::mt19937_64;

inline std::size_t pick(Rng& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
inline bool chance(Rng& rng, int percent) { return pick(rng, 100) < static_cast<std::size_t>(percent); }

// ---- random inputs ----

// A random UTF-8 text of up to max_pieces pieces: words from a small
// vocabulary (so that runs and lines repeat), every kind of whitespace the
// formats care about (tabs, "\r\n", a lone "\r", U+00A0, U+3000, U+0085),
// multi-byte characters, and the formats' own punctuation ("=", "--", "==").
inline std::string random_text(Rng& rng, std::size_t max_pieces) {
  static const char* const words[] = {
      "alpha", "beta",  "gamma", "src/main.cpp", "x",   "=",   "--",  "==",   "a=b", "é",   "héllo",
      "漢字",  "😀x",   "0",     "12",           "+3",  "-1",  "[dict]", "|",  ",",   "\\",  "\"q\"",
      "~0",    "line",  "the",   "of",           "{}", "[1]", "null", "tab", "~",   "longer-word-here"};
  static const char* const spaces[] = {" ", " ", " ", "  ", "\t", "\n", "\n", "\r\n", "\r", "\xc2\xa0",
                                       "\xe3\x80\x80", "\xc2\x85", "   ", "\n\n", " \n "};
  const std::size_t n = pick(rng, max_pieces + 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (chance(rng, 55))
      out += words[pick(rng, std::size(words))];
    else
      out += spaces[pick(rng, std::size(spaces))];
  }
  return out;
}

inline std::string random_string(Rng& rng) {
  static const char* const parts[] = {"a", "b", "user-", ".log", "é", "漢", "|", ",", "\t", "\n", "\r",
                                      "\"", "\\", " ", "x y", "0", "\x01", "¦", "→", "😀"};
  std::string s;
  const std::size_t n = pick(rng, 5);
  for (std::size_t i = 0; i < n; ++i) s += parts[pick(rng, std::size(parts))];
  return s;
}

// A random JSON value of at most `depth` levels, with repeated shapes (so
// that records share keys) and every scalar kind.
inline json::Value random_value(Rng& rng, int depth) {
  static const char* const numbers[] = {"0", "1", "-7", "3.25", "1e5", "-0.5E-3", "12345678901234567890123"};
  static const char* const keys[] = {"id", "name", "tags", "x", "", "a\tb", "é", "n"};
  const std::size_t kind = pick(rng, depth > 0 ? 10 : 6);
  switch (kind) {
    case 0:
      return json::Value::null();
    case 1:
      return json::Value::boolean(chance(rng, 50));
    case 2:
    case 3:
      return json::Value::number(numbers[pick(rng, std::size(numbers))]);
    case 4:
    case 5:
      return json::Value::string(random_string(rng));
    case 6:
    case 7: {
      json::Array items;
      const std::size_t n = pick(rng, 5);
      // Arrays of records, or of one scalar kind, shred into deeper trees.
      const bool records = chance(rng, 50);
      for (std::size_t i = 0; i < n; ++i) {
        if (records) {
          json::Object o;
          for (const char* k : keys)
            if (chance(rng, 50)) o.insert(k, random_value(rng, depth - 2));
          items.emplace_back(std::move(o));
        } else {
          items.push_back(random_value(rng, depth - 1));
        }
      }
      return json::Value(std::move(items));
    }
    default: {
      json::Object o;
      for (const char* k : keys)
        if (chance(rng, 40)) o.insert(k, random_value(rng, depth - 1));
      return json::Value(std::move(o));
    }
  }
}

// ---- shared helpers ----

// Cuts a text into maximal runs of White_Space and of other characters.
inline std::vector<std::string_view> text_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int cls = -1;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const int here = unicode::is_white_space(unicode::next(text, i)) ? 1 : 0;
    if (cls != -1 && here != cls) {
      out.push_back(text.substr(start, at - start));
      start = at;
    }
    cls = here;
  }
  if (!text.empty()) out.push_back(text.substr(start));
  return out;
}

inline std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
}

// The table lines of a code table: each entry, with a few lines that must
// be ignored (no "="), a decoy entry for a code that a later line redefines,
// perhaps an entry for the empty code, and "\r\n" endings on all but the
// last line.
inline std::string table_text(const std::vector<std::pair<std::string, std::string>>& entries, Rng& rng,
                              bool empty_code = true) {
  std::vector<std::string> lines;
  for (const auto& [code, expansion] : entries) {
    if (chance(rng, 10)) lines.push_back(code + "=decoy=" + std::to_string(lines.size()));
    if (chance(rng, 10)) lines.push_back("no entry here");
    if (chance(rng, 5)) lines.push_back("");
    lines.push_back(code + "=" + expansion);
  }
  if (empty_code && chance(rng, 20)) lines.push_back("=the empty code");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += chance(rng, 20) ? "\r\n" : "\n";
    out += lines[i];
  }
  return out;
}

// ---- "[dict]" ----

// Returns a "[dict]" wire of the text: some of its runs replaced by codes
// that match no run of the text.
inline std::string dict_wire(std::string_view text, Rng& rng) {
  const std::vector<std::string_view> runs = text_runs(text);
  const std::set<std::string_view> present(runs.begin(), runs.end());
  std::map<std::string_view, std::string> code_of;
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t next_code = 0;
  static const char* const ws_codes[] = {"\xe3\x80\x80\xe3\x80\x80", "\xe2\x80\x83", "\v\v", "\f \f", "\xe3\x80\x80"};
  std::size_t next_ws = 0;
  for (std::string_view run : runs) {
    if (code_of.count(run) || !chance(rng, 60)) continue;
    std::size_t i = 0;
    const bool ws = unicode::is_white_space(unicode::next(run, i));
    std::string code;
    if (ws) {
      // A whitespace run can only be stood for by a whitespace code, and
      // its expansion must fit on one table line.
      if (run.find('\n') != std::string_view::npos || run.ends_with('\r')) continue;
      while (next_ws < std::size(ws_codes) && present.count(ws_codes[next_ws])) ++next_ws;
      if (next_ws == std::size(ws_codes)) continue;
      code = ws_codes[next_ws++];
    } else {
      do {
        code = "~" + std::to_string(next_code++);
      } while (present.count(code));
    }
    code_of.emplace(run, code);
    entries.emplace_back(code, std::string(run));
  }
  if (entries.empty()) entries.emplace_back("~unused", "never");
  std::string body;
  for (std::string_view run : runs) {
    const auto it = code_of.find(run);
    body += it == code_of.end() ? std::string(run) : it->second;
  }
  return "[dict]\n" + table_text(entries, rng) + "\n--\n" + body;
}

// ---- "[lines]" ----

// Returns a "[lines]" wire of the text: some of its lines replaced by
// codes that equal no line of the text.
inline std::string lines_wire(std::string_view text, Rng& rng) {
  const std::vector<std::string_view> lines = split_lf(text);
  const std::set<std::string_view> present(lines.begin(), lines.end());
  std::map<std::string_view, std::string> code_of;
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t next_code = 0;
  for (std::string_view line : lines) {
    // A table line ending in "\r" would lose it to the "\r\n" rule.
    if (code_of.count(line) || line.ends_with('\r') || !chance(rng, 60)) continue;
    std::string code;
    do {
      code = chance(rng, 50) ? std::to_string(next_code++) : "#" + std::to_string(next_code++) + " \r";
    } while (present.count(code));
    code_of.emplace(line, code);
    entries.emplace_back(code, std::string(line));
  }
  if (entries.empty()) entries.emplace_back("unused", "never");
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) body += '\n';
    const auto it = code_of.find(lines[i]);
    body += it == code_of.end() ? std::string(lines[i]) : it->second;
  }
  // The empty code stands for every empty line.
  return "[lines]\n" + table_text(entries, rng, !present.count("")) + "\n==\n" + body;
}

// ---- "[fl]" ----

// Returns a "[fl]" wire of the text: each line as the number of characters
// it shares with the line before (sometimes fewer, sometimes more than the
// previous line has, in any decimal spelling) and the rest.
inline std::string frontlines_wire(std::string_view text, Rng& rng) {
  std::string out = "[fl]\n";
  std::string_view prev;
  bool first = true;
  for (std::string_view line : split_lf(text)) {
    std::size_t i = 0, j = 0, shared = 0, shared_bytes = 0;
    while (i < prev.size() && j < line.size()) {
      const std::size_t pi = i, lj = j;
      const char32_t a = unicode::next(prev, i);
      const char32_t b = unicode::next(line, j);
      if (a != b || i - pi != j - lj || prev.substr(pi, i - pi) != line.substr(lj, j - lj)) break;
      ++shared;
      shared_bytes = j;
    }
    std::size_t k = shared;
    if (k > 0 && chance(rng, 20)) {
      // Share fewer characters: the rest moves into the suffix.
      k = pick(rng, shared + 1);
      std::size_t b = 0;
      for (std::size_t n = 0; n < k; ++n) unicode::next(line, b);
      shared_bytes = b;
    }
    std::size_t written = k;
    if (shared_bytes == prev.size() && shared_bytes == line.substr(0, shared_bytes).size() && k == shared &&
        chance(rng, 20))
      written = k + 1 + pick(rng, 1000);  // all of a shorter previous line
    if (!first) out += '\n';
    first = false;
    if (chance(rng, 10)) out += '+';
    if (chance(rng, 10)) out += '0';
    out += std::to_string(written);
    out += ' ';
    out += line.substr(shared_bytes);
    prev = line;
  }
  return out;
}

// ---- HVSHR ----

namespace detail {

inline std::string token(const json::Value& v) { return json::to_string(v); }

inline std::string mask_line(const std::vector<bool>& bits, Rng& rng) {
  std::vector<std::size_t> ones, zeros;
  for (std::size_t r = 0; r < bits.size(); ++r) (bits[r] ? ones : zeros).push_back(r);
  if (zeros.empty() && chance(rng, 60)) return chance(rng, 50) ? "*" : "-";
  if (ones.empty() && chance(rng, 60)) return "+";
  const bool plus = ones.empty() ? true : zeros.empty() ? false : chance(rng, 50);
  std::vector<std::size_t> list = plus ? ones : zeros;
  if (list.empty()) return plus ? "+" : "-";
  // Indexes may repeat and come in any order.
  if (chance(rng, 30)) list.push_back(list[pick(rng, list.size())]);
  if (chance(rng, 50)) std::shuffle(list.begin(), list.end(), rng);
  std::string s(1, plus ? '+' : '-');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) s += ',';
    s += std::to_string(list[i]);
  }
  return s;
}

// A delimiter that occurs in no cell, or nothing.
inline std::string delimiter(const std::vector<std::string>& cells, Rng& rng) {
  static const char* const candidates[] = {"|", ",", ";", "\t", "\x1f", "\xc2\xa6", "\xe2\x86\x92", " ", "x"};
  std::vector<std::string> fit;
  for (const char* d : candidates) {
    bool clash = false;
    for (const std::string& c : cells) clash = clash || c.find(d) != std::string::npos;
    if (!clash) fit.push_back(d);
  }
  return fit.empty() ? std::string() : fit[pick(rng, fit.size())];
}

inline std::string cells_line(const std::vector<std::string>& cells, const std::string& delim) {
  std::string s;
  for (const std::string& c : cells) s += delim + c;
  return s;
}

inline bool fits_raw(const std::vector<std::string>& cells) {
  for (const std::string& c : cells)
    if (c.find('\n') != std::string::npos) return false;
  return true;
}

// Byte length of the longest common prefix of all texts, cut back to a
// character boundary.
inline std::size_t common_prefix(const std::vector<std::string>& texts) {
  std::size_t n = texts[0].size();
  for (const std::string& t : texts) {
    std::size_t i = 0;
    while (i < n && i < t.size() && t[i] == texts[0][i]) ++i;
    n = i;
  }
  while (n > 0 && n < texts[0].size() && (static_cast<unsigned char>(texts[0][n]) & 0xC0) == 0x80) --n;
  return n;
}

inline void leaf(const std::vector<const json::Value*>& vals, std::string& out, Rng& rng);
inline void node(const std::vector<const json::Value*>& vals, std::string& out, Rng& rng);

inline void dict_leaf(const std::vector<const json::Value*>& vals, std::string& out, Rng& rng) {
  std::vector<std::string> tokens;
  std::vector<std::string> cells;
  for (const json::Value* v : vals) {
    const std::string t = token(*v);
    auto it = std::find(tokens.begin(), tokens.end(), t);
    if (it == tokens.end()) it = tokens.insert(tokens.end(), t);
    std::string cell = std::to_string(it - tokens.begin());
    if (chance(rng, 10)) cell = "0" + cell;
    cells.push_back(cell);
  }
  if (chance(rng, 20)) tokens.push_back("\"unused\"");
  out += "L\ndict\t" + std::to_string(tokens.size());
  for (const std::string& t : tokens) out += "\t" + t;
  out += "\n" + (vals.empty() ? std::string() : cells_line(cells, chance(rng, 50) ? "|" : ",")) + "\n";
}

// Scalars, or any values written whole as JSON cells or dictionary values.
inline void leaf(const std::vector<const json::Value*>& vals, std::string& out, Rng& rng) {
  std::vector<std::string> tokens;
  bool all_strings = true;
  for (const json::Value* v : vals) {
    tokens.push_back(token(*v));
    all_strings = all_strings && v->is_string();
  }
  const bool all_same = !vals.empty() && std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
    return t == tokens[0];
  });
  if ((all_same || vals.empty()) && chance(rng, 60)) {
    out += "L\nconst\t" + (vals.empty() ? std::string("1") : tokens[0]) + "\n";
    return;
  }
  const std::size_t form = pick(rng, 4);
  if (all_strings && !vals.empty() && form <= 1) {
    std::vector<std::string> raw;
    for (const json::Value* v : vals) raw.emplace_back(v->text());
    std::size_t pre = 0, suf = 0;
    if (form == 1) {
      pre = common_prefix(raw);
      std::vector<std::string> rev;
      for (const std::string& s : raw) rev.push_back(s.substr(pre));
      // Common suffix at a character boundary, within every rest.
      std::size_t n = rev[0].size();
      for (const std::string& s : rev) {
        std::size_t i = 0;
        while (i < n && i < s.size() && s[s.size() - 1 - i] == rev[0][rev[0].size() - 1 - i]) ++i;
        n = i;
      }
      while (n > 0 && (static_cast<unsigned char>(rev[0][rev[0].size() - n]) & 0xC0) == 0x80) --n;
      suf = n;
    }
    std::vector<std::string> cells;
    for (const std::string& s : raw) cells.push_back(s.substr(pre, s.size() - pre - suf));
    const std::string delim = delimiter(cells, rng);
    if (fits_raw(cells) && !delim.empty()) {
      if (form == 1)
        out += "L\naffix\t" + json::quote(std::string_view(raw[0]).substr(0, pre)) + "\t" +
               json::quote(std::string_view(raw[0]).substr(raw[0].size() - suf)) + "\n";
      else
        out += chance(rng, 20) ? "L\nstr\tignored\n" : "L\nstr\n";
      out += cells_line(cells, delim) + "\n";
      return;
    }
  }
  const std::string delim = delimiter(tokens, rng);
  if (form == 2 || delim.empty()) {
    dict_leaf(vals, out, rng);
    return;
  }
  out += "L\njson\n";
  std::vector<std::string> cells = tokens;
  for (std::string& c : cells)
    if (chance(rng, 5) && delim != " ") c = " " + c + " ";
  out += (vals.empty() ? std::string() : cells_line(cells, delim)) + "\n";
}

inline void node(const std::vector<const json::Value*>& vals, std::string& out, Rng& rng) {
  if (vals.empty() && chance(rng, 40)) {
    out += "E\n";
    return;
  }
  std::size_t nulls = 0, arrays = 0, objects = 0;
  for (const json::Value* v : vals) {
    nulls += v->is_null();
    arrays += v->is_array();
    objects += v->is_object();
  }
  if (nulls != 0 && chance(rng, 80)) {
    std::vector<bool> bits;
    std::vector<const json::Value*> rest;
    for (const json::Value* v : vals) {
      bits.push_back(v->is_null());
      if (!v->is_null()) rest.push_back(v);
    }
    out += "N\n" + mask_line(bits, rng) + "\n";
    node(rest, out, rng);
    return;
  }
  if (!vals.empty() && arrays == vals.size() && chance(rng, 85)) {
    std::vector<const json::Value*> items;
    out += "A\n";
    for (std::size_t i = 0; i < vals.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(vals[i]->array_items().size());
      for (const json::Value& e : vals[i]->array_items()) items.push_back(&e);
    }
    out += "\n";
    node(items, out, rng);
    return;
  }
  if (!vals.empty() && objects == vals.size() && chance(rng, 85)) {
    // Keys in order of first appearance; a record without a key has a 0.
    std::vector<std::string_view> keys;
    for (const json::Value* v : vals)
      for (const json::Member& m : v->members())
        if (std::find(keys.begin(), keys.end(), m.key.view()) == keys.end()) keys.push_back(m.key.view());
    struct Line {
      std::string_view key;
      std::vector<bool> bits;
      std::vector<json::Value> values;
    };
    std::vector<Line> key_lines;
    for (std::string_view k : keys) {
      Line line{k, {}, {}};
      std::vector<std::size_t> later;  // records whose value a repeated line gives
      for (std::size_t r = 0; r < vals.size(); ++r) {
        const json::Value* v = vals[r]->find(k);
        line.bits.push_back(v != nullptr);
        if (v && chance(rng, 10)) later.push_back(r);
      }
      if (later.empty()) {
        for (std::size_t r = 0; r < vals.size(); ++r)
          if (line.bits[r]) line.values.push_back(*vals[r]->find(k));
        key_lines.push_back(std::move(line));
        continue;
      }
      // The same key on two lines: the record takes the later line's value.
      Line again{k, std::vector<bool>(vals.size(), false), {}};
      for (std::size_t r : later) again.bits[r] = true;
      for (std::size_t r = 0; r < vals.size(); ++r) {
        if (!line.bits[r]) continue;
        line.values.push_back(again.bits[r] ? json::Value::string("decoy") : *vals[r]->find(k));
        if (again.bits[r]) again.values.push_back(*vals[r]->find(k));
      }
      key_lines.push_back(std::move(line));
      key_lines.push_back(std::move(again));
    }
    out += "O\n" + std::to_string(key_lines.size()) + "\n";
    for (const Line& l : key_lines) {
      std::string literal = json::quote(l.key);
      if (chance(rng, 5)) literal = " " + literal + " ";
      out += literal + "\t" + mask_line(l.bits, rng) + "\n";
    }
    for (const Line& l : key_lines) {
      std::vector<const json::Value*> sub;
      for (const json::Value& v : l.values) sub.push_back(&v);
      node(sub, out, rng);
    }
    return;
  }
  leaf(vals, out, rng);
}

}  // namespace detail

// Returns an HVSHR wire of the value: under the "A" root for an array (when
// `array_root`), else under "V". Header spacing, the trailing lines and
// every encoding choice inside vary at random.
inline std::string shred_wire(const json::Value& v, Rng& rng, bool array_root) {
  std::string out = "HVSHR";
  if (chance(rng, 70)) out += ' ';
  std::vector<const json::Value*> top;
  if (array_root && v.is_array()) {
    out += "A " + std::to_string(v.array_items().size());
    for (const json::Value& e : v.array_items()) top.push_back(&e);
  } else {
    out += 'V';
    top.push_back(&v);
  }
  if (chance(rng, 10)) out += " \r";
  out += '\n';
  detail::node(top, out, rng);
  // The text after the root: nothing, one line feed, or an empty line and
  // anything after it.
  const std::size_t tail = pick(rng, 3);
  out.pop_back();
  if (tail == 1) out += "\n";
  if (tail == 2) out += "\n\nignored\nlines";
  return out;
}

}  // namespace hv::test::writers
