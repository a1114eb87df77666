// Generated arrays of nested records for the round-trip tests of HVNEST,
// HVNORM and HVDOC: pivot candidates in every position, side fields of both
// kinds, sparse inner paths, dotted and number-like keys, empty objects and
// arrays, arrays of scalars and of objects, unicode keys and strings that
// need escaping.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/writer.h"

namespace hv::test {

class NestedRecords {
 public:
  explicit NestedRecords(std::uint32_t seed) : rng_(seed) {}

  // The JSON text of an array of 2 to 24 records.
  std::string array() {
    const int n = 2 + pick(23);
    plan();
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + record(i);
    return s + "]";
  }

  // The JSON text of a document: an object holding record arrays, big inner
  // objects, and literal members.
  std::string document() {
    std::string s = "{\"name\":" + json::quote(word()) + ",\"items\":" + array();
    if (pick(2)) s += ",\"more\":" + array();
    if (pick(2)) {
      s += ",\"by_name\":{";
      const int n = 6 + pick(8);
      for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + json::quote("k" + std::to_string(i)) + ":{\"v\":" + std::to_string(pick(4)) +
             ",\"w\":" + json::quote(word()) + "}";
      s += "}";
    }
    if (pick(2)) {
      s += ",\"times\":{";
      const int n = 6 + pick(8);
      for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + json::quote("1." + std::to_string(i) + ".0") + ":" +
             (pick(4) ? json::quote("2026-01-0" + std::to_string(1 + pick(9))) : "{\"x\":1}");
      s += "}";
    }
    if (pick(3) == 0) s += ",\"one\":[{\"a\":1}],\"empty\":[],\"scalars\":[1,2,3]";
    return s + "}";
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  std::string word() {
    static const char* const words[] = {"alpha", "beta", "x", "", "tab\there", "line\nfeed", "cr\r",
                                        "caf\xc3\xa9", "\xf0\x9f\x99\x82", "quote\"d", "1", "null"};
    return words[pick(12)];
  }

  // Chooses the shape shared by the records of one array.
  void plan() {
    fields_.clear();
    static const char* const kinds[] = {"id", "name", "flag", "dup", "num", "side_a", "side_m", "inner",
                                        "sparse", "dotted", "numkeys", "empty", "scalars", "unicode", "maybe"};
    const int n = 3 + pick(8);
    for (int i = 0; i < n; ++i) fields_.push_back(kinds[pick(15)]);
    if (pick(2)) fields_.insert(fields_.begin() + pick(static_cast<int>(fields_.size()) + 1), "side_a");
  }

  std::string record(int i) {
    std::string s = "{";
    bool first = true;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      const std::string value = field(fields_[k], i);
      if (value.empty()) continue;
      s += std::string(first ? "" : ",") + json::quote(fields_[k] + std::to_string(k)) + ":" + value;
      first = false;
    }
    return s + "}";
  }

  // A field's value in record i, or "" when the record lacks it.
  std::string field(const std::string& f, int i) {
    if (f == "id") return std::to_string(100 + i);
    if (f == "name") return json::quote("n" + std::to_string(i));
    if (f == "flag") return pick(2) ? "true" : "false";
    if (f == "dup") return std::to_string(i % 2);
    if (f == "num") return pick(2) ? std::to_string(i) : json::quote(std::to_string(i));
    if (f == "side_a") {
      const int n = pick(4);
      std::string s = "[";
      for (int j = 0; j < n; ++j)
        s += std::string(j ? "," : "") + "{\"t\":" + json::quote(word()) + (pick(3) ? ",\"_fk\":1" : "") +
             (pick(2) ? ",\"n\":{\"q\":" + std::to_string(j) + "}" : "") + "}";
      return s + "]";
    }
    if (f == "side_m") {
      const int n = 2 + pick(4);
      std::string s = "{";
      for (int j = 0; j < n; ++j) s += std::string(j ? "," : "") + json::quote("m" + std::to_string(j)) + ":" + std::to_string(pick(9));
      return s + "}";
    }
    if (f == "inner") return "{\"a\":{\"b\":" + std::to_string(pick(3)) + ",\"c\":" + json::quote(word()) + "},\"d\":{}}";
    if (f == "sparse") {
      std::string s = "{";
      const int n = 1 + pick(2);
      for (int j = 0; j < n; ++j) s += std::string(j ? "," : "") + json::quote("s" + std::to_string(pick(12))) + ":" + std::to_string(j);
      return s + "}";
    }
    if (f == "dotted") return "{\"a.b\":" + std::to_string(pick(3)) + ",\"c\":1}";
    if (f == "numkeys") return "{\"0\":" + std::to_string(pick(3)) + ",\"01\":\"x\",\"1\":{\"2\":true}}";
    if (f == "empty") return pick(2) ? "{}" : "[]";
    if (f == "scalars") return "[1,\"two\",null," + std::to_string(pick(5)) + "]";
    if (f == "unicode") return "{\"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\":" + json::quote(word()) + ",\"\xf0\x9f\x99\x82\":[]}";
    if (f == "maybe") return pick(2) ? json::quote(word()) : "";
    return "null";
  }

  std::mt19937 rng_;
  std::vector<std::string> fields_;
};

}  // namespace hv::test
