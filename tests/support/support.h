// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace hv::test {

// Parses a text that the test knows to be JSON; a parse failure fails the
// test and yields null.
inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Creates a fresh directory under /tmp and returns its path.
inline std::string scratch_dir() {
  char tmpl[] = "/tmp/hv_test.XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  return d ? d : "/tmp";
}

}  // namespace hv::test
