/*
 * Builds the short text shown in place of offloaded content. preview_of tries producers in a fixed
 * order (a diff summary from file_changes and diff_summary, a search match map, a code outline,
 * then for JSON a content table or a key index, then a prose digest) and returns the first that
 * yields anything, under a bracketed line carrying the text's byte count; an 80-character prefix
 * is the last resort. Budgets grow with the text: preview_budget for most producers, digest_budget
 * for prose. The two preview overloads differ only in where text, value and table come from, and
 * pass them as callables so each is computed only when reached.
 */
#include "offload/preview.h"

#include <algorithm>
#include <optional>

#include "codecs/outline.h"
#include "codecs/search.h"
#include "json/reader.h"
#include "offload/block.h"
#include "offload/content_table.h"
#include "relevance/prose.h"
#include "unicode/text.h"
#include "unicode/unicode.h"

namespace hv {
namespace {

// Each modifier ends in a blank, so "pub " strips "pub fn" but leaves "publish" whole.
constexpr std::string_view kModifiers[] = {"pub ",    "pub(crate) ", "pub(super) ", "public ",
                                           "private ", "protected ", "export ",     "default ",
                                           "async ",  "static ",     "final ",      "abstract "};
// Matched as prefixes of the rest of the line; the trailing blank keeps "let " from matching
// "letter".
constexpr std::string_view kKeywords[] = {"fn ",       "def ",    "class ",  "struct ", "enum ",
                                          "trait ",    "impl ",   "func ",   "function ", "type ",
                                          "interface ", "const ", "module ", "var ",    "let ",
                                          "use ",      "import ", "from ",   "#include", "package "};

// Calls f(line) for each line: split at "\n", one "\r" before a "\n" is
// dropped, and the piece after the last "\n" counts only when not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // The last piece keeps any "\r" it ends in; a text ending in "\n" adds no empty line, as the
    // loop stops at its end.
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = nl + 1;
  }
}

// Adds the trimmed line as a signature when, past any modifiers, it opens
// with a declaration keyword.
void signature_test(FileChange& file, std::string_view line) {
  const std::string_view t = unicode::trim(line);
  std::string_view rest = t;
  // Repeats until no modifier matches, restarting from the first, so "pub async fn f" loses "pub "
  // and then "async ", leaving "fn f".
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view m : kModifiers) {
      if (rest.starts_with(m)) {
        rest.remove_prefix(m.size());
        stripped = true;
        break;
      }
    }
  }
  for (std::string_view k : kKeywords) {
    if (rest.starts_with(k)) {
      // The whole trimmed line, modifiers included, is kept; remember skips one already listed.
      offload::remember(file.signatures, t);
      return;
    }
  }
}

// The first run of non-white-space characters of s, or s itself when it has
// none.
std::string_view first_word(std::string_view s) {
  const std::string_view from = unicode::trim_start(s);
  // An all-white-space input comes back unchanged rather than empty.
  if (from.empty()) return s;
  // Steps by code point with unicode::next, which advances j past one character; stops before the
  // first white space, so "a/x b/x" yields "a/x".
  std::size_t i = 0;
  while (i < from.size()) {
    std::size_t j = i;
    if (unicode::is_white_space(unicode::next(from, j))) break;
    i = j;
  }
  return from.substr(0, i);
}

std::string bracketed(std::string_view format_head, std::size_t n, std::string_view format_tail,
                      std::string_view body) {
  std::string out;
  // 24 spare bytes hold the count's digits, which a 64-bit size_t keeps to at most 20.
  out.reserve(format_head.size() + 24 + format_tail.size() + body.size());
  out.append(format_head).append(std::to_string(n)).append(format_tail).append(body);
  return out;
}

// The key names of an object, as stored or (sorted) in byte order, which is
// the order of its canonical JSON.
std::vector<std::string_view> key_names(const json::Object& o, bool sorted) {
  std::vector<std::string_view> names;
  names.reserve(o.size());
  for (const json::Member& m : o.members()) names.push_back(m.key.view());
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

// The JSON index of v, the value of the previewed text or (sorted) a value
// whose canonical JSON is that text.
std::optional<std::string> json_index(const json::Value& v, std::size_t budget, bool sorted) {
  if (v.is_object())
    return "object with " + std::to_string(v.members().size()) +
           " fields: " + offload::key_list(key_names(v.members(), sorted), budget);
  if (!v.is_array()) return std::nullopt;
  const json::Array& items = v.array_items();
  // Only the first object's keys are listed; later objects may carry others.
  const auto first_object = std::find_if(items.begin(), items.end(), [](const json::Value& e) { return e.is_object(); });
  // An array without objects, empty ones included, reports only its length.
  if (first_object == items.end()) return "array of " + std::to_string(items.size()) + " values";
  return "array of " + std::to_string(items.size()) +
         " objects, fields: " + offload::key_list(key_names(first_object->members(), sorted), budget);
}

// The preview of `text`; `is_json` tells whether text is JSON, and `value`
// then gives the value parsed from it or (sorted) a value whose canonical
// JSON it is, asked for only when the preview reads it. `table` gives the
// content table of text.
template <class Value, class Table>
std::string preview_of(std::string_view text, bool is_json, Value&& value, bool sorted, Table&& table) {
  const std::size_t n = text.size();
  const std::size_t budget = offload::preview_budget(n);

  // The first producer to yield decides the preview; later ones never run.
  if (const auto files = offload::file_changes(text); !files.empty())
    return bracketed("[", n, " bytes offloaded, diff summary, call resolve for the full patch]\n",
                     offload::diff_summary(files, budget));
  if (const auto m = search::location_map(text, budget))
    return bracketed("[", n, " bytes offloaded, match map, call resolve for the matched lines]\n", *m);
  if (const auto o = outline::outline(text, budget))
    return bracketed("[", n, " bytes offloaded, code outline, call resolve for the full body]\n", *o);
  if (is_json) {
    // The table is asked for before the value, so a preview that ends here never reads value().
    if (std::optional<std::string> t = table()) return std::move(*t);
    if (const auto index = json_index(*value(), budget, sorted))
      return bracketed("[", n, " bytes offloaded, json index, values omitted, call resolve for any value]\n",
                       *index);
  }
  if (const auto digest = prose::digest(text, offload::digest_budget(n)))
    return bracketed("[", n, " bytes offloaded, prose digest, partial and not verbatim, call resolve for exact text]\n",
                     *digest);
  // Always yields, so every text gets some preview.
  return bracketed("[", n, " bytes offloaded, preview: ", std::string(unicode::prefix_chars(text, 80)) + " ...]");
}

}  // namespace

std::string FileChange::render(std::size_t budget) const {
  std::string line = path;
  line.append("  +").append(std::to_string(added)).append(" -").append(std::to_string(removed));
  if (signatures.empty()) return line;
  std::size_t shown = 0;
  // If the first signature does not fit, none are shown and all count in "+N more"; that suffix
  // may push the line past the budget. With budget 40, "a.c  +3 -1" (10 bytes) takes "fn x()"
  // since 10 + 2 + 6 = 18 fits.
  if (line.size() + 2 + signatures[0].size() <= budget) {
    line.append("  ").append(signatures[0]);
    shown = 1;
    while (shown < signatures.size() && line.size() + 2 + signatures[shown].size() <= budget) {
      line.append(", ").append(signatures[shown]);
      ++shown;
    }
  }
  if (shown < signatures.size()) line.append(", +").append(std::to_string(signatures.size() - shown)).append(" more");
  return line;
}

namespace offload {

std::size_t preview_budget(std::size_t n) noexcept {
  // At least 160 bytes; five percent beyond 3200 bytes, so 10000 bytes give 500.
  return std::max<std::size_t>(160, static_cast<std::size_t>(static_cast<double>(n) * 0.05));
}

std::size_t digest_budget(std::size_t n) noexcept {
  // At least 400 bytes; a quarter beyond 1600 bytes.
  return std::max<std::size_t>(400, static_cast<std::size_t>(static_cast<double>(n) * 0.25));
}

void remember(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

std::vector<FileChange> file_changes(std::string_view text) {
  std::vector<FileChange> files;
  // Files start at lines that begin so: a text without the words has none.
  if (text.find("diff --git ") == std::string_view::npos) return files;
  std::optional<FileChange> current;
  for_each_line(text, [&](std::string_view line) {
    // A new header closes the previous file; its path is the first word after the prefix.
    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      if (current) files.push_back(std::move(*current));
      current.emplace();
      current->path = std::string(first_word(line.substr(11)));
      return;
    }
    // Lines before the first header belong to no file and are ignored.
    if (!current) return;
    // A hunk header such as "@@ -1,3 +1,4 @@ int main()" gives "int main()" as a signature; one
    // without text after the closing "@@" gives nothing.
    if (line.size() >= 2 && line.starts_with("@@")) {
      const std::size_t close = line.find("@@", 2);
      if (close != std::string_view::npos) {
        const std::string_view context = unicode::trim(line.substr(close + 2));
        if (!context.empty()) remember(current->signatures, context);
      }
      return;
    }
    if (line.starts_with('+')) {
      // The "+++" and "---" file header lines are neither counted nor tested as signatures.
      if (line.size() >= 3 && line.starts_with("+++")) return;
      ++current->added;
      signature_test(*current, line.substr(1));
    } else if (line.starts_with('-')) {
      if (line.size() >= 3 && line.starts_with("---")) return;
      ++current->removed;
      signature_test(*current, line.substr(1));
    }
  });
  if (current) files.push_back(std::move(*current));
  return files;
}

std::string diff_summary(const std::vector<FileChange>& files, std::size_t budget) {
  if (files.empty()) return {};
  // The budget is split evenly, so 500 bytes over 4 files give each 125.
  const std::size_t per_file = budget / files.size();
  // The first file is always shown, even past the budget.
  std::string summary = files[0].render(per_file);
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::string line = files[i].render(per_file);
    // Stops at the first line that would overrun and counts every file not shown.
    if (summary.size() + 1 + line.size() > budget) {
      summary.append("\n+").append(std::to_string(files.size() - i)).append(" more files");
      break;
    }
    summary.append("\n").append(line);
  }
  return summary;
}

std::string key_list(const std::vector<std::string_view>& names, std::size_t budget) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first name goes in whole regardless of budget; each later one only while it fits.
    if (i == 0) {
      list.append(names[0]);
      continue;
    }
    if (!list.empty() && list.size() + 2 + names[i].size() > budget) {
      list.append(", +").append(std::to_string(names.size() - i)).append(" more");
      break;
    }
    list.append(", ").append(names[i]);
  }
  return list;
}

std::string preview(std::string_view text) {
  // Parsed once; the value lambda hands out a pointer into this optional, which outlives the call.
  const std::optional<json::Value> value = json::parse(text);
  const json::Value* v = value ? &*value : nullptr;
  return preview_of(text, v != nullptr, [v] { return v; }, false, [&] { return content_table(text); });
}

// A Block gives its canonical text, so keys read in byte order (sorted) and its own cached content
// table is used.
std::string preview(const Block& block) {
  return preview_of(
      block.canonical(), block.is_json(), [&block] { return block.value(); }, true,
      [&block] { return block.content_table(); });
}

}  // namespace offload
}  // namespace hv
