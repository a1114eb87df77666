// Real text for the benchmarks, read at run time from what the system has
// installed, so that none of it is committed: the translated message
// catalogues that Debian packages ship (/usr/share/locale/<lang>/LC_MESSAGES)
// for text in other scripts, the license texts of base-files for English
// prose, and the real tool outputs of tests/data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace hv::bench::real {

// How much text of each script the benchmarks take (when there is that much).
inline constexpr std::size_t script_bytes = 256 << 10;

struct Script {
  const char* name;
  const char* locale;  // folder under /usr/share/locale
};

inline constexpr Script scripts[] = {{"russian", "ru"}, {"greek", "el"},   {"arabic", "ar"}, {"hindi", "hi"},
                                     {"chinese", "zh_CN"}, {"japanese", "ja"}, {"korean", "ko"}};

// Packages of the base system that ship catalogues for most languages.
inline constexpr const char* catalogue_packages = "iso-codes libc-l10n xkb-data libgtk2.0-common";

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends the translations of a GNU message catalogue in UTF-8 to out, one
// string each (the forms of a plural message as one string, one form a
// line). A catalogue in another character set, or a file that is not a
// catalogue, adds nothing; a table that points outside the file ends it.
//
// The format: a 32-bit magic number, whose byte order is that of every other
// number; a revision; the message count N; the offsets of two tables of N
// (length, offset) pairs, the original strings' and the translations'.
inline void append_translations(std::string_view mo, std::vector<std::string>& out) {
  if (mo.size() < 20) return;
  auto u32 = [&](std::size_t at, bool swap) {
    std::uint32_t v;
    std::memcpy(&v, mo.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
  };
  bool swap = false;
  if (u32(0, false) != 0x950412DE) {
    if (u32(0, true) != 0x950412DE) return;
    swap = true;
  }
  const std::size_t n = u32(8, swap), originals = u32(12, swap), translations = u32(16, swap);
  std::vector<std::string> strings;
  bool utf8 = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t o = originals + 8 * i, t = translations + 8 * i;
    if (o + 8 > mo.size() || t + 8 > mo.size()) break;
    const std::size_t length = u32(t, swap), at = u32(t + 4, swap);
    if (at > mo.size() || length > mo.size() - at) break;
    std::string s(mo.substr(at, length));
    if (u32(o, swap) == 0) {
      // The header entry names the catalogue's character set.
      std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; });
      utf8 = s.find("charset=utf-8") != std::string::npos;
      continue;
    }
    if (length == 0) continue;  // not translated
    std::replace(s.begin(), s.end(), '\0', '\n');
    strings.push_back(std::move(s));
  }
  if (utf8) out.insert(out.end(), std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()));
}

// Returns about `bytes` of the translated strings of every catalogue of a
// locale, joined by line feeds: strings spread evenly over all catalogues in
// name order, so that no one package's words dominate. Empty when the locale
// has no catalogues.
inline std::string catalogue_text(const char* locale, std::size_t bytes) {
  const std::filesystem::path dir = std::filesystem::path("/usr/share/locale") / locale / "LC_MESSAGES";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".mo") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> strings;
  for (const auto& f : files) append_translations(read_file(f), strings);
  std::size_t total = 0;
  for (const auto& s : strings) total += s.size() + 1;
  std::string text;
  std::size_t seen = 0;
  for (const auto& s : strings) {
    // Take a string whenever the text is behind its share of what was seen.
    if (total <= bytes || text.size() * total <= seen * bytes) {
      (text += s) += '\n';
    }
    seen += s.size() + 1;
  }
  return text;
}

// Returns English prose: the latest version of each license text that
// base-files ships (earlier versions would repeat whole paragraphs).
inline std::string english_prose() {
  std::string text;
  for (const char* name : {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2.1",
                           "MPL-2.0"}) {
    text += read_file(std::filesystem::path("/usr/share/common-licenses") / name);
  }
  return text;
}

// Returns the real tool outputs of the test data (command outputs, text and
// JSON), one string per file, in path order.
inline std::vector<std::string> tool_outputs(const std::filesystem::path& source_dir) {
  const std::filesystem::path data = source_dir / "tests" / "data";
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"engine", "nested", "text", "tool_outputs"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data / dir, ec)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f));
  return out;
}

}  // namespace hv::bench::real
