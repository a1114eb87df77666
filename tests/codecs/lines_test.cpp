/*
 * Checks lines::decode against a table of wire and expected text, where an empty expectation means
 * the wire is refused. It also checks that a wire whose one definition is used over and over is
 * refused inside a memory-capped child. That holds both for lines::decode and for the registry's
 * codecs::decode.
 */
#include <gtest/gtest.h>

#include "support/support.h"

#include <optional>
#include <string>

#include "codecs/lines.h"
#include "codecs/registry.h"

using namespace hv;

namespace {

TEST(LinesDecode, ReadsTheFormatsExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"[lines]\n1=first line\n==\n1\nx\n1\n", "first line\nx\nfirst line\n"},
      {"[lines]\n1=a\n==\n1\r\n1", "1\r\na"},  // a body line keeps its "\r" and matches no code
      {"[lines]\n1=a\r\n2=b\r\n==\n1\n2", "a\nb\r"},
      {"[lines]\n1\r=a\n==\n1\r", "a"},
      {"[lines]\n=e\nk=v=w\n==\n\nk\n", "e\nv=w\ne"},  // the empty code is the empty line
      {"[lines]\nk=v\n==\n", ""},
      {"[lines]\nk=v\n==\n==\nk", "==\nv"},
      {"[lines]\n==\n==\nk", "k"},  // the line "==" gives the empty code "="
      {"[lines]\nk v\n==\nk", std::nullopt},
      {"[lines]\nk=v\n==", std::nullopt},
      {"[lines]\n", std::nullopt},
      {"[lines]", std::nullopt},
      {"[lines]k=v\n==\nk", std::nullopt},
  };
  // Comparing the optionals directly checks refusals and decoded text with one assertion.
  for (const auto& c : cases) EXPECT_EQ(lines::decode(c.wire), c.text) << c.wire;
}

TEST(LinesDecode, RefusesExpansionBlowUpInBoundedMemory) {
  // One definition of 100000 bytes named by 20001 body lines would expand to about 2 GB, far past
  // the child's 100 MiB cap.
  const std::string wire = "[lines]\nA=" + std::string(100000, 'x') + "\n==\n" + [] {
    std::string body = "A";
    for (int i = 0; i < 20000; ++i) body += "\nA";
    return body;
  }();
  // Returns 1 if either decoder accepts, so status 0 means both refused within the cap.
  const int status = test::in_capped_child(100u << 20, [&] { return lines::decode(wire) || codecs::decode(wire) ? 1 : 0; });
  EXPECT_EQ(status, 0);
}

}  // namespace
