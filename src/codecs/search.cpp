#include "codecs/search.h"

#include <map>
#include <vector>

#include "codecs/wire.h"

namespace hv::search {

using text_columnar::TypeRuns;
using text_columnar::ValueColumn;

std::optional<std::string_view> grep_path(std::string_view line) noexcept {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view path = line.substr(0, colon);
  if (path.empty() || path.find(' ') != std::string_view::npos) return std::nullopt;
  if (path.find_first_of("/.") == std::string_view::npos) return std::nullopt;
  return path;
}

std::optional<Match> split_match(std::string_view line) noexcept {
  const auto path = grep_path(line);
  if (!path) return std::nullopt;
  const std::string_view rest = line.substr(path->size() + 1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view number = rest.substr(0, colon);
  for (const char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  return Match{*path, number, rest.substr(colon + 1)};
}

std::optional<TypeRuns> decode_types(std::string_view text, std::uint64_t n) {
  return text_columnar::parse_type_string(text, n, "MPV");
}

std::optional<std::string> decode(std::string_view text) {
  wire::Splitter lines(text, '\n');
  wire::Splitter header(*lines.next(), '\t');
  const auto header_counts = text_columnar::read_header<3>(header, magic);
  if (!header_counts) return std::nullopt;
  const auto [n, m, p] = *header_counts;
  // The path column holds M + P values; a sum past 2^64 - 1 is refused, not
  // wrapped into a small count.
  if (m > UINT64_MAX - p) return std::nullopt;

  const auto type_line = lines.next();
  if (!type_line) return std::nullopt;
  const auto runs = decode_types(*type_line, n);
  if (!runs) return std::nullopt;

  wire::Splitter verbatim = lines;
  if (!lines.skip(text_columnar::count_letter(*runs, 'V'))) return std::nullopt;

  const std::uint64_t counts[] = {m + p, m, m, p};
  std::optional<ValueColumn> columns[4];
  for (int i = 0; i < 4; ++i) {
    const auto head = lines.next();
    if (!head) return std::nullopt;
    columns[i] = text_columnar::decode_value_column(*head, lines, counts[i]);
    if (!columns[i]) return std::nullopt;
  }
  ValueColumn& paths = *columns[0];
  ValueColumn& numbers = *columns[1];
  ValueColumn& texts = *columns[2];
  ValueColumn& rests = *columns[3];

  // Every entry must find its values: M and P entries together take paths,
  // so with both within their own counts they stay within M + P.
  if (text_columnar::count_letter(*runs, 'M') > m || text_columnar::count_letter(*runs, 'P') > p)
    return std::nullopt;

  text_columnar::TextOutput out(text.size());
  if (n > 0 && !out.charge(n - 1)) return std::nullopt;
  const auto assemble = [&](text_columnar::TextOutput& o) {
    return text_columnar::assemble_lines(
        o, *runs, 'V', verbatim,
        [&](text_columnar::TextOutput& line, char letter) {
          if (!line.append(paths.next())) return false;
          if (letter == 'P') return line.append(rests.next());
          return line.append(":") && line.append(numbers.next()) && line.append(":") && line.append(texts.next());
        },
        [&](char letter) {
          return constant(paths) && (letter == 'P' ? constant(rests) : constant(numbers) && constant(texts));
        });
  };
  return text_columnar::write_twice(out, assemble, [&] {
    for (auto& c : columns) c->rewind();
  });
}

std::optional<std::string> location_map(std::string_view text, std::size_t budget) {
  struct File {
    std::string_view path;
    std::vector<std::string_view> numbers;
  };
  std::vector<File> files;
  // An ordered index: paths come from the text, and a search output may hold
  // very many of them.
  std::map<std::string_view, std::size_t> index;
  std::size_t matches = 0;
  std::size_t last = SIZE_MAX;  // the file of the previous match: grep lists a file's matches together
  // Every match holds a colon: a text without one is settled by one scan.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  wire::Splitter lines(text, '\n');
  while (const auto line = lines.next()) {
    const auto match = split_match(*line);
    if (!match) continue;
    ++matches;
    if (last == SIZE_MAX || files[last].path != match->path) {
      const auto [it, added] = index.emplace(match->path, files.size());
      if (added) files.push_back(File{match->path, {}});
      last = it->second;
    }
    files[last].numbers.push_back(match->line_number);
  }
  if (matches < 2) return std::nullopt;

  std::string out;
  wire::append_decimal(matches, out);
  out.append(" matches in ");
  wire::append_decimal(files.size(), out);
  out.append(" files:");
  for (std::size_t u = 0; u < files.size(); ++u) {
    if (out.size() >= budget) {
      out.append("\n+");
      wire::append_decimal(files.size() - u, out);
      out.append(" more files");
      break;
    }
    const File& f = files[u];
    // The length this file's line would reach, summed as numbers are chosen:
    // the output so far, "\n" or ", " and ": ", the path, and each number
    // with its separator. The first number is always shown.
    std::size_t reach = out.size() + 2 + f.path.size() + f.numbers[0].size() + 2;
    std::size_t shown = 1;
    while (shown < f.numbers.size() && reach + f.numbers[shown].size() <= budget) {
      reach += f.numbers[shown].size() + 2;
      ++shown;
    }
    out.push_back('\n');
    out.append(f.path);
    out.append(": ");
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) out.append(", ");
      out.append(f.numbers[i]);
    }
    if (shown < f.numbers.size()) {
      out.append(", +");
      wire::append_decimal(f.numbers.size() - shown, out);
      out.append(" more");
    }
  }
  return out;
}

}  // namespace hv::search
