// Generated inputs shared by the benchmarks.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace hv::bench {

// A JSON array of records of mixed field types (numbers, short and escaped
// strings, booleans, null), about target_bytes long. With tags, each record
// also holds a small array, which keeps it from being a flat record.
inline std::string records(std::size_t target_bytes, bool tags) {
  std::mt19937_64 rng(42);
  const char* const names[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  const char* const states[] = {"running", "stopped", "pending", "failed"};
  std::string s = "[";
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i);
    s += ",\"name\":\"" + std::string(names[rng() % 8]) + "\"";
    s += ",\"email\":\"" + std::string(names[rng() % 8]) + std::to_string(rng() % 1000) + "@example.com\"";
    s += ",\"state\":\"" + std::string(states[rng() % 4]) + "\"";
    s += ",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 100);
    s += ",\"active\":" + std::string(rng() % 2 ? "true" : "false");
    if (tags) s += ",\"tags\":[\"t" + std::to_string(rng() % 10) + "\",\"t" + std::to_string(rng() % 10) + "\"]";
    s += ",\"note\":\"line with \\\"quotes\\\" and caf\\u00e9 " + std::to_string(rng()) + "\"";
    s += ",\"parent\":null}";
  }
  s += "]";
  return s;
}

// A JSON array of process rows (pid, user, state, cpu, memory, command
// line): a flat table, as a process listing tool prints it. Rows are added
// until there are `rows` of them or the text, closing bracket included,
// reaches `bytes`.
inline std::string ps_records(std::size_t rows, std::size_t bytes = std::size_t(-1)) {
  std::mt19937 rng(11);
  const char* const states[] = {"running", "sleeping", "stopped", "zombie"};
  const char* const users[] = {"root", "www-data", "postgres", "halvorn", "nobody"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows && s.size() + 1 < bytes; ++i) {
    if (i) s += ",";
    s += "{\"pid\":" + std::to_string(1000 + i) + ",\"user\":\"" + users[rng() % 5] + "\",\"state\":\"" +
         states[rng() % 4] + "\",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) +
         ",\"mem_kib\":" + std::to_string(rng() % 900000) + ",\"command\":\"/usr/bin/worker --id " +
         std::to_string(rng() % 100000) + " --queue q" + std::to_string(rng() % 16) + "\"}";
  }
  return s + "]";
}

// The fewest first rows of ps_records whose text reaches `bytes`.
inline std::string ps_records_of_size(std::size_t bytes) { return ps_records(std::size_t(-1), bytes); }

// Log lines of twelve words from a small vocabulary, at least `bytes` long:
// ordinary text that no text encoder takes.
inline std::string plain_text(std::size_t bytes) {
  std::mt19937 rng(5);
  const char* const words[] = {"request", "handled", "in", "ms", "by", "worker", "cache", "miss", "for", "key",
                               "user", "session", "expired", "retrying", "connection", "to", "upstream"};
  std::string s;
  for (int line = 0; s.size() < bytes; ++line) {
    s += "2026-12-14 10:" + std::to_string(10 + line % 50) + ":" + std::to_string(10 + line % 49) + " INFO ";
    for (int w = 0; w < 12; ++w) s += std::string(words[rng() % 17]) + (w == 11 ? "\n" : " ");
  }
  return s;
}

// Inputs of unusual shape, each about `bytes` long, whose cost is compared
// with plain_text of the same size.
namespace shape {

enum Kind : int {
  one_character,   // one character repeated: no JSON
  one_char_string, // a JSON string of one repeated character
  space_runs,      // runs of 64 KiB of spaces, each followed by a word
  digits,          // one run of random digits
  deep_nesting,    // a JSON array of values nested 120 deep
  tiny_strings,    // a JSON array of strings of one or two letters
  ordinary,        // plain_text
  kinds
};

inline const char* name(int kind) {
  const char* const names[] = {"one_character", "one_char_string", "space_runs", "digits",
                               "deep_nesting",  "tiny_strings",    "ordinary"};
  return kind >= 0 && kind < kinds ? names[kind] : "?";
}

inline std::string make(int kind, std::size_t bytes) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(bytes + (1 << 17));
  switch (kind) {
    case one_character:
      s.assign(bytes, 'a');
      break;
    case one_char_string:
      s = "\"" + std::string(bytes - 2, 'a') + "\"";
      break;
    case space_runs:
      while (s.size() < bytes) s.append(std::size_t(1) << 16, ' ').append(rng() % 2 ? "word\n" : "x");
      break;
    case digits:
      while (s.size() < bytes) s.push_back(static_cast<char>('0' + rng() % 10));
      break;
    case deep_nesting: {
      // Objects and arrays in turn, 120 levels below the outer array.
      std::string open, close;
      for (int d = 0; d < 60; ++d) {
        open += "{\"k\":[";
        close = "]}" + close;
      }
      s = "[";
      for (std::size_t i = 0; s.size() < bytes; ++i) s += (i ? "," : "") + open + std::to_string(i) + close;
      s += "]";
      break;
    }
    case tiny_strings:
      s = "[";
      for (std::size_t i = 0; s.size() < bytes; ++i) {
        if (i) s += ',';
        s += '"';
        s += static_cast<char>('a' + rng() % 26);
        if (rng() % 2) s += static_cast<char>('a' + rng() % 26);
        s += '"';
      }
      s += "]";
      break;
    default:
      s = plain_text(bytes);
  }
  return s;
}

}  // namespace shape

namespace text {

template <std::size_t N>
inline const char* pick(std::mt19937& rng, const char* const (&xs)[N]) {
  return xs[rng() % N];
}

inline constexpr std::size_t class_bytes = 1 << 20;

inline const char* const words[] = {
    "the",           "of",        "and",        "to",     "in",    "is",     "that",  "it",   "for",    "was",
    "configuration", "tokenizer", "throughput", "people", "water", "called", "don't", "It's", "THEY'RE"};

inline std::string prose(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    for (int i = 0, n = 4 + rng() % 12; i < n; ++i) (s += i ? " " : "") += pick(rng, words);
    s += pick(rng, {".", ",", "!", "?"});
    s += rng() % 8 ? " " : "\n\n";
  }
  return s;
}

inline std::string code(std::mt19937& rng) {
  const char* const lines[] = {
      "#include <vector>\n", "int main(int argc, char** argv) {\n", "    std::vector<int> xs{1, 2, 3};\n",
      "    for (auto& x : xs) x *= 2;  // double them\n", "    return 0;\n}\n", "def parse(text: str) -> dict:\n",
      "        counts[word] = counts.get(word, 0) + 1\n", "\tif err != nil {\n\t\treturn nil, err\n\t}\n",
      "SELECT id, name FROM users WHERE age >= 18;\r\n"};
  std::string s;
  while (s.size() < class_bytes) s += pick(rng, lines);
  return s;
}

inline std::string json(std::mt19937& rng, bool pretty) {
  const std::string nl = pretty ? "\n    " : "", sp = pretty ? " " : "";
  std::string s = "[";
  for (int i = 0; s.size() < class_bytes; ++i) {
    s += (i ? "," : "") + std::string(pretty ? "\n  " : "") + "{" + nl + "\"id\":" + sp + std::to_string(i) + "," + nl +
         "\"name\":" + sp + "\"" + pick(rng, words) + "_" + std::to_string(rng() % 1000) + "\"," + nl +
         "\"active\":" + sp + (rng() % 2 ? "true" : "false") + "," + nl + "\"score\":" + sp +
         std::to_string(rng() % 100000 / 100.0) + (pretty ? "\n  }" : "}");
  }
  return s + (pretty ? "\n]" : "]");
}

inline std::string logs(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    s += "2024-03-0" + std::to_string(1 + rng() % 9) + "T12:" + std::to_string(10 + rng() % 50) + ":07.123Z " +
         pick(rng, {"INFO ", "WARN ", "ERROR"}) + " [worker-" + std::to_string(rng() % 16) + "] 10.0." +
         std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + " GET /api/v1/items/" +
         std::to_string(rng() % 100000) + " " + pick(rng, {"200", "404", "500"}) + " " + std::to_string(rng() % 900) +
         "ms\n";
  }
  return s;
}

inline std::string multilingual(std::mt19937& rng) {
  const char* const samples[] = {
      "Привет, как дела? Всё хорошо.", "Καλημέρα κόσμε", "שלום עולם", "مرحبا بالعالم، كيف حالك؟",
      "नमस्ते दुनिया, आप कैसे हैं?", "สวัสดีชาวโลก", "こんにちは世界、カタカナとひらがな。", "你好，世界！这是中文文本。",
      "안녕하세요 세계", "Xin chào thế giới", "Zażółć gęślą jaźń", "١٢٣٤ ०१२३ 一二三"};
  std::string s;
  while (s.size() < class_bytes) (s += pick(rng, samples)) += rng() % 4 ? " " : "\n";
  return s;
}

inline std::string emoji(std::mt19937& rng) {
  const char* const samples[] = {"😀", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "🇺🇸🇯🇵", "1️⃣", "❤️", "🧑🏿‍💻", " ok ", " e\u0301 "};
  std::string s;
  while (s.size() < class_bytes) s += pick(rng, samples);
  return s;
}

inline std::string white_space(std::mt19937& rng) {
  std::string s;
  while (s.size() < class_bytes) {
    const std::size_t run = 1 + rng() % (rng() % 10 ? 60 : 4000);
    const char* unit = pick(rng, {" ", "\t", "\n", " \n", "\r\n"});
    for (std::size_t i = 0; i < run; ++i) s += unit;
    s += pick(rng, {"x", "word", "{", "1"});
  }
  return s;
}

// About 1 MB of each of eight text classes: 0 prose, 1 code, 2 compact JSON,
// 3 pretty JSON, 4 logs, 5 multilingual, 6 emoji, 7 white space.
inline const std::vector<std::string>& text_classes() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(2024);
    return std::vector<std::string>{prose(rng),        code(rng),  json(rng, false), json(rng, true), logs(rng),
                                    multilingual(rng), emoji(rng), white_space(rng)};
  }();
  return texts;
}

}  // namespace text

using text::text_classes;

}  // namespace hv::bench
