// The JSONTestSuite parsing corpus, read from testdata/json-test-suite of
// the shared folder beside the checkout (it is not copied into the tree), as
// raw bytes: every y_ file is JSON, every n_ file is not, and each i_ file is
// decided by the reader's rules. A missing folder fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "json/reader.h"

namespace fs = std::filesystem;

namespace {

// Implementation-defined cases and the reader's answer. Numbers of any size
// are kept as exact text; invalid UTF-8, unpaired surrogates, UTF-16, a byte
// order mark (not whitespace) and nesting past 127 levels are refused.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", false},
    {"i_string_1st_surrogate_but_2nd_missing.json", false},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false},
    {"i_string_incomplete_surrogate_pair.json", false},
    {"i_string_incomplete_surrogates_escape_valid.json", false},
    {"i_string_invalid_lonely_surrogate.json", false},
    {"i_string_invalid_surrogate.json", false},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_inverted_surrogates_U+1D11E.json", false},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_second_surrogate.json", false},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonConformance, TestSuiteParsingFolder) {
  const fs::path dir = fs::path(HV_SHARED_DIR) / "testdata" / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(fs::is_directory(dir)) << "missing " << dir;
  int files = 0;
  int seen_i = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = read_file(entry.path());
    bool expected;
    if (name.starts_with("y_")) {
      expected = true;
    } else if (name.starts_with("n_")) {
      expected = false;
    } else {
      const auto it = kImplementationDefined.find(name);
      ASSERT_NE(it, kImplementationDefined.end()) << "no expectation for " << name;
      expected = it->second;
      ++seen_i;
    }
    ++files;
    EXPECT_EQ(hv::json::parse(text).has_value(), expected) << name;
    EXPECT_EQ(hv::json::is_json(text), expected) << name;
  }
  EXPECT_GT(files, 300);
  EXPECT_EQ(seen_i, static_cast<int>(kImplementationDefined.size()));
}

}  // namespace
