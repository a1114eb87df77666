// Random texts written in each format the library only reads, by the test
// writers, decode back to themselves and verify against their certificate.
// One table row per format: a new read-only text format adds a row.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "codecs/dict.h"
#include "codecs/frontlines.h"
#include "codecs/kv.h"
#include "codecs/lines.h"
#include "codecs/log.h"
#include "codecs/recordcol.h"
#include "codecs/search.h"
#include "codecs/text_columnar.h"
#include "codecs/writers.h"
#include "engine/certificate.h"
#include "halvorn.h"
#include "round_trip.h"
#include "support/support.h"
#include "value_writers.h"

using namespace hv;

namespace {

using Rng = std::mt19937_64;  // both writers' generator

struct Format {
  const char* name;
  std::uint64_t seed;
  // The text of the i-th case, then its wire; both draw from one generator.
  std::string (*text)(Rng&, int i);
  std::string (*wire)(std::string_view text, Rng&);
  std::optional<std::string> (*decode)(std::string_view wire);
  // Every case verifies; every `export_every`-th through hv_verify.
  int export_every;
};

// The short-line writers' texts: up to 60 pieces, growing with i.
std::string pieces(Rng& rng, int i) { return test::writers::random_text(rng, static_cast<std::size_t>(1 + i % 60)); }
// The value-column writers' texts.
std::string columns(Rng& rng, int) { return test::value_writers::random_text(rng); }

const Format kFormats[] = {
    {"Dict", 1303, pieces, test::writers::dict_wire, dict::decode, 50},
    {"Lines", 1304, pieces, test::writers::lines_wire, lines::decode, 50},
    {"Frontlines", 1305, pieces, test::writers::frontlines_wire, frontlines::decode, 50},
    {"Hvtc", 0x48565443, columns, test::value_writers::write_hvtc, text_columnar::decode, 1},
    {"Hvgrep", 0x47524550, columns, test::value_writers::write_hvgrep, search::decode, 1},
    {"Hvkv", 0x48564b56, columns, test::value_writers::write_hvkv, kv::decode, 1},
    {"Hvrec", 0x48565245, columns, test::value_writers::write_hvrec, recordcol::decode, 1},
    {"Hvlog", 0x48564c4f, columns, test::value_writers::write_hvlog, log::decode, 1},
};

// Names the row in test listings.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class RandomRoundTrip : public testing::TestWithParam<Format> {};

TEST_P(RandomRoundTrip, TextsDecodeAndVerify) {
  const Format& f = GetParam();
  Rng rng(f.seed);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = f.text(rng, i);
    const std::string wire = f.wire(text, rng);
    ASSERT_EQ(f.decode(wire), text) << "wire:\n" << wire;
    if (i % f.export_every == 0)
      ASSERT_TRUE(test::verifies(wire, text)) << "wire:\n" << wire;
    else
      ASSERT_TRUE(certificate::verify(wire, certificate::certify(text))) << "wire:\n" << wire;
  }
}

INSTANTIATE_TEST_SUITE_P(ReadOnlyFormats, RandomRoundTrip, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& row) { return std::string(row.param.name); });

}  // namespace
