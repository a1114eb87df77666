// Cosines of text pairs under the embedding model, for the quality measure
// in tools/eval_distilled.mjs.
//
//   distilled_cosines [WEIGHTS]  < pairs
//
// Reads lines "<text a>\t<text b>" and prints one cosine per line. WEIGHTS
// names a weight table in the embedded layout to use instead of the
// embedded one (the vocabulary is always the embedded one).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "relevance/distilled.h"

int main(int argc, char** argv) {
  using namespace hv;
  std::vector<std::uint8_t> own;
  std::span<const std::uint8_t> weights = distilled::weight_table();
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    own.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (own.size() != distilled::weights_bytes) {
      std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", argv[1], own.size(), distilled::weights_bytes);
      return 1;
    }
    weights = own;
  }
  const distilled::Model& model = distilled::model();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto a = distilled::encode(model, weights, std::string_view(line).substr(0, tab));
    const auto b = distilled::encode(model, weights, std::string_view(line).substr(tab + 1));
    std::printf("%.9g\n", distilled::dot(a, b));
  }
  return 0;
}
