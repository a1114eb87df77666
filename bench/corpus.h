// Generated inputs shared by the benchmarks.
#pragma once

#include <cstddef>
#include <random>
#include <string>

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

}  // namespace hv::bench
