// Real tool outputs of the source tree (tests/data and the example blocks),
// read once. Requires HV_SOURCE_DIR, the source tree's path.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef HV_SOURCE_DIR
#error "define HV_SOURCE_DIR to the source tree"
#endif

namespace hv::bench {

struct RealFile {
  std::string name;  // relative to the source tree
  std::string text;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of the given directories whose names end in `suffix`, in name
// order, each content once (a later file equal to an earlier one is left
// out).
inline std::vector<RealFile> real_files(std::initializer_list<const char*> dirs, std::string_view suffix) {
  const std::filesystem::path root(HV_SOURCE_DIR);
  std::vector<std::filesystem::path> paths;
  for (const char* dir : dirs) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / dir, ec))
      if (e.path().filename().string().ends_with(suffix)) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<RealFile> out;
  for (const auto& p : paths) {
    std::string text = read_file(p);
    if (std::none_of(out.begin(), out.end(), [&](const RealFile& f) { return f.text == text; }))
      out.push_back(RealFile{std::filesystem::relative(p, root).string(), std::move(text)});
  }
  return out;
}

// Every real JSON tool output: the real JSON mix.
inline const std::vector<RealFile>& real_json() {
  static const std::vector<RealFile> files = real_files(
      {"tests/data/nested", "tests/data/tool_outputs", "tests/data/text", "tests/data/engine", "examples/samples/blocks"},
      ".json");
  return files;
}

// Every real plain-text tool output: the real text mix.
inline const std::vector<RealFile>& real_text() {
  static const std::vector<RealFile> files = real_files(
      {"tests/data/text", "tests/data/tool_outputs", "tests/data/codecs", "examples/samples/blocks"}, ".txt");
  return files;
}

// One JSON object of about `bytes` whose members are the files of the real
// JSON mix, as they are, taken in turn under the keys "<file>#<round>": a
// large document of real records and nested objects.
inline std::string real_json_block(std::size_t bytes) {
  std::string s = "{";
  for (std::size_t round = 0; s.size() < bytes; ++round) {
    for (const RealFile& f : real_json()) {
      if (s.size() > 1) s += ",\n";
      s += "\"" + f.name + "#" + std::to_string(round) + "\": " + f.text;
    }
  }
  return s + "}";
}

}  // namespace hv::bench
