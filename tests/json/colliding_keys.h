// Object keys crafted against the fixed hash the JSON key index once used
// (64-bit FNV-1a folded with h ^ h >> 29, slot = hash mod the table size, a
// power of two, linear probing). Every key lands in the first `window` slots
// of a table of 2^table_bits slots, and so in the first `window` slots of
// every smaller table: under that hash an object of such keys is one run of
// occupied slots that each new key walks to its end. Shared by the reader's
// tests and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv::test {

inline std::uint64_t unkeyed_index_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h ^ (h >> 29);
}

// Returns n distinct 8-letter keys whose unkeyed hash modulo 2^table_bits is
// below window. Tries about 2^table_bits / window candidates per key.
inline std::vector<std::string> colliding_keys(std::size_t n, unsigned table_bits, std::uint64_t window) {
  const std::uint64_t mask = (std::uint64_t(1) << table_bits) - 1;
  std::vector<std::string> keys;
  keys.reserve(n);
  std::string key(8, 'a');
  for (std::uint64_t i = 0; keys.size() < n; ++i) {
    std::uint64_t x = i;
    for (char& c : key) {  // i in base 26, one letter per digit
      c = static_cast<char>('a' + x % 26);
      x /= 26;
    }
    if ((unkeyed_index_hash(key) & mask) < window) keys.push_back(key);
  }
  return keys;
}

// Returns {"k1":0,"k2":0,...} over the keys.
inline std::string object_of(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& k : keys) {
    if (text.size() > 1) text += ',';
    text += '"' + k + "\":0";
  }
  return text + "}";
}

}  // namespace hv::test
