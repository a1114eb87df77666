#include <gtest/gtest.h>

#include "support/support.h"

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "codecs/norm.h"
#include "codecs/registry.h"
#include "engine/admit.h"
#include "engine/certificate.h"
#include "halvorn.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"
#include "nested_records.h"

using namespace hv;

namespace {

using test::parse;

std::optional<Encoded> encode(std::string_view json_text) {
  return Normalize().try_encode(parse(json_text), ByteCounter());
}

std::optional<std::string> decode_compact(std::string_view wire) {
  const auto v = norm::decode(wire);
  return v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt;
}

bool verifies(const std::string& wire, const std::string& source) {
  return test::call_export(hv_verify, "{\"wire\":" + json::quote(wire) + ",\"hash\":\"" +
                                          certificate::certify(source) + "\"}") == R"({"ok":true})";
}

// The header line and the side lines of a wire, the tables left out.
std::string outline(const std::string& wire) {
  std::string out;
  std::size_t start = 0;
  while (start <= wire.size()) {
    std::size_t end = wire.find('\n', start);
    if (end == std::string::npos) end = wire.size();
    const std::string line = wire.substr(start, end - start);
    if (start == 0 || line.starts_with("@side")) out += line + "|";
    start = end + 1;
  }
  return out;
}

const std::string kTwoRecords =
    "HVNORM\t\"id\"\t1\n@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2\n"
    "@side\t\"tags\"\ta\t\"_fk\"\t6\nHVNEST 3 0 2\n\"t\"\t\"_fk\"\nsj\nx\t1\ny\t1\nz\t2";

TEST(NormEncode, WritesTheMainTableAndASideTable) {
  const auto enc = encode(R"([{"id":1,"tags":[{"t":"x"},{"t":"y"}]},{"id":2,"tags":[{"t":"z"}]}])");
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->wire, kTwoRecords);
  EXPECT_EQ(json::to_string(enc->decoded), R"([{"id":1,"tags":[{"t":"x"},{"t":"y"}]},{"id":2,"tags":[{"t":"z"}]}])");
  const Normalize normalize{};
  EXPECT_EQ(normalize.id(), "norm");
  EXPECT_TRUE(normalize.trusted());
}

TEST(NormEncode, ChoosesPivotAndSideFields) {
  const struct {
    std::string_view value;
    std::string_view outline;  // header and side lines, or "" for no candidate
  } cases[] = {
      // An object of 3 members stays; one of 4 is spread into key/value rows.
      {R"([{"id":1,"o":{"a":1,"b":2,"c":3},"s":[{"t":1}]},{"id":2,"o":{"a":1,"b":2,"c":4},"s":[{"t":2}]}])",
       "HVNORM\t\"id\"\t1|@side\t\"s\"\ta\t\"_fk\"\t5|"},
      {R"([{"id":1,"o":{"a":1,"b":2,"c":3,"d":4}},{"id":2,"o":{"a":1,"b":2,"c":3,"d":5}}])",
       "HVNORM\t\"id\"\t1|@side\t\"o\"\tm\t\"_fk\"\t11|"},
      // Empty arrays and arrays holding a non-object stay in the record.
      {R"([{"id":1,"s":[{"t":1},{"t":2}],"e":[],"x":[{"a":1},2]},{"id":2,"s":[],"e":[],"x":[]}])",
       "HVNORM\t\"id\"\t1|@side\t\"s\"\ta\t\"_fk\"\t6|"},
      // One side row in all is no table.
      {R"([{"id":1,"s":[{"t":1}]},{"id":2}])", ""},
      // A field met as both kinds.
      {R"([{"id":1,"s":[{"t":1},{"t":2}]},{"id":2,"s":{"a":1,"b":2,"c":3,"d":4}}])", ""},
      {R"([{"id":1,"a":{"x":1}},{"id":2,"a":{"x":2}}])", ""},
      {R"([{"id":1,"s":[{"t":1},{"t":2}]}])", ""},
      {R"({"id":1})", ""},
      {R"([{"id":1,"s":[{"t":1},{"t":2}]},3])", ""},
      // Pivots: booleans and repeated values are skipped; 1 and "1" differ.
      {R"([{"b":true,"d":1,"n":1,"s":[{"t":1}]},{"b":false,"d":1,"n":2,"s":[{"t":2}]}])",
       "HVNORM\t\"n\"\t1|@side\t\"s\"\ta\t\"_fk\"\t5|"},
      {R"([{"n":1,"s":[{"t":1}]},{"n":"1","s":[{"t":2}]}])", "HVNORM\t\"n\"\t1|@side\t\"s\"\ta\t\"_fk\"\t5|"},
      {R"([{"x":null,"n":1,"s":[{"t":1}]},{"n":2,"x":1,"s":[{"t":2}]}])", "HVNORM\t\"n\"\t1|@side\t\"s\"\ta\t\"_fk\"\t5|"},
      {R"([{"n":1,"s":[{"t":1}]},{"n":1,"s":[{"t":2}]}])", ""},
      {R"([{"n":1,"s":[{"t":1}]},{"s":[{"t":2}]}])", ""},
      // The foreign key steers clear of the rows' own keys.
      {R"([{"id":1,"s":[{"_fk":1}]},{"id":2,"s":[{"t":2}]}])", "HVNORM\t\"id\"\t1|@side\t\"s\"\ta\t\"__fk\"\t5|"},
      {R"([{"id":1,"s":[{"_fk":1,"__fk":2}]},{"id":2,"s":[{"t":2}]}])",
       "HVNORM\t\"id\"\t1|@side\t\"s\"\ta\t\"___fk\"\t5|"},
  };
  for (const auto& c : cases) {
    const auto enc = encode(c.value);
    EXPECT_EQ(enc ? outline(enc->wire) : "", c.outline) << c.value;
  }
}

TEST(NormDecode, ReadsWhatOtherProducersMayWrite) {
  const std::string main2 = "@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2";
  const struct {
    std::string wire;
    std::string_view decoded;
  } cases[] = {
      {kTwoRecords, R"([{"id":1,"tags":[{"t":"x"},{"t":"y"}]},{"id":2,"tags":[{"t":"z"}]}])"},
      // Only the kind's first character counts.
      {"HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\tapple\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n1",
       R"([{"id":1,"s":[{},{}]},{"id":2}])"},
      // No side table: the main records as they stand.
      {"HVNORM\t\"id\"\t0\n" + main2, R"([{"id":1},{"id":2}])"},
      {"HVNORM\t\"nope\"\t0\n" + main2, R"([{"id":1},{"id":2}])"},
      // The foreign key leaves its row; the row's last member takes its place.
      {"HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\ta\t\"k\"\t4\nHVNEST 1 0 3\n\"k\"\t\"t\"\t\"u\"\njss\n2\tx\ty",
       R"([{"id":1},{"id":2,"s":[{"u":"y","t":"x"}]}])"},
      // Key/value rows; a repeated key keeps its first place and the later value.
      {"HVNORM\t\"id\"\t1\n" + main2 +
           "\n@side\t\"m\"\tm\t\"_fk\"\t6\nHVNEST 3 0 3\n\"key\"\t\"value\"\t\"_fk\"\nsjj\na\t1\t1\nb\t2\t1\na\t3\t1",
       R"([{"id":1,"m":{"a":3,"b":2}},{"id":2}])"},
      // A side field already in the record keeps its place.
      {"HVNORM\t\"id\"\t1\n@main\t4\nHVNEST 1 0 2\n\"s\"\t\"id\"\njj\n0\t1\n@side\t\"s\"\ta\t\"_fk\"\t6\nHVNEST 2 1 0\n\"_fk\"\t1\n\n\n\n",
       R"([{"s":[{},{}],"id":1}])"},
      // A side field named like the pivot changes the pivot the later
      // blocks look up.
      {"HVNORM\t\"id\"\t2\n@main\t5\nHVNEST 1 1 0\n\"id\"\t1\n\n\n\n"
       "@side\t\"id\"\ta\t\"_fk\"\t4\nHVNEST 1 0 2\n\"v\"\t\"_fk\"\njj\n7\t1\n"
       "@side\t\"x\"\ta\t\"_fk\"\t4\nHVNEST 1 0 2\n\"w\"\t\"_fk\"\njj\n8\t[{\"v\":7}]",
       R"([{"id":[{"v":7}],"x":[{"w":8}]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_compact(c.wire), c.decoded) << c.wire;
}

TEST(NormDecode, RefusesMalformedTexts) {
  const std::string main2 = "@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2";
  const std::string side = "\n@side\t\"s\"\ta\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2";
  ASSERT_TRUE(decode_compact("HVNORM\t\"id\"\t1\n" + main2 + side));
  for (const std::string& wire : {
           "HVNORM\t\"id\"\t1\n" + main2 + side + "\n",                          // a line feed more
           "HVNORM\t\"id\"\t0\n" + main2 + side,                                 // a block more
           "HVNORM\t\"id\"\t2\n" + main2 + side,                                 // a block less
           "HVNORM\t\"id\"\t1\t\n" + main2 + side,                               // four header fields
           "HVNORM \"id\"\t1\n" + main2 + side,
           "HVNORM\tid\t1\n" + main2 + side,
           "HVNORM\t\"id\"\t-1\n" + main2 + side,
           "HVNORM\t\"id\"\t1\n@main\t4\nHVNEST 2 0 1\n\"id\"\nj\n1\n2" + side,  // main count short
           "HVNORM\t\"id\"\t1\n@main\t5\t\nHVNEST 2 0 1\n\"id\"\nj\n1\n2" + side,
           "HVNORM\t\"id\"\t1\n@mainx\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2" + side,
           "HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\t\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2",  // empty kind
           "HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\tz\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2",  // kind z, refolded
           "HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\ta\t\"fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2",  // rows lack fk
           "HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\ta\t\"_fk\"\t6\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2",  // count past the end
           "HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\tm\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n1\n2",  // m rows lack key
           "HVNORM\t\"x\"\t1\n" + main2 + side,                                  // records lack the pivot
           "HVNORM\t\"id\"\t1\n@main\t0" + side,
       })
    EXPECT_FALSE(decode_compact(wire)) << wire;
  // A kind no record takes is never refolded.
  EXPECT_TRUE(decode_compact("HVNORM\t\"id\"\t1\n" + main2 + "\n@side\t\"s\"\tz\t\"_fk\"\t5\nHVNEST 2 0 1\n\"_fk\"\nj\n7\n8"));
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(NormDecode, KeepsResultsWithinTheReadersNestingLimit) {
  // Array, record, side array and row take four levels; a cell may take the rest.
  const auto wire = [](int levels) {
    return "HVNORM\t\"id\"\t1\n@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2\n@side\t\"s\"\ta\t\"_fk\"\t4\nHVNEST 1 0 2\n\"t\"\t\"_fk\"\njj\n" +
           nested_arrays(levels) + "\t1";
  };
  const auto deepest = norm::decode(wire(json::max_depth - 4));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(json::parse(atom::canonicalize(*deepest)));
  EXPECT_FALSE(norm::decode(wire(json::max_depth - 3)));
}

int in_100_mib(const std::function<int()>& body) {
  return test::in_capped_child(100u << 20, [&body] {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return 99;
    }
  });
}

// Wires nobody wrote: many records sharing one pivot value over a big
// group (each would take a copy), counts past the lines present, and a
// record given many thousands of side fields or key/value members, which
// inserting by a scan of the record would make quadratic. (Their time is
// measured in bench/codecs_bench.cpp.)
TEST(NormDecode, HostileWiresStayBounded) {
  std::vector<std::string> refused;
  {
    std::string rows;
    for (int i = 0; i < 4000; ++i) rows += "\nrow" + std::to_string(i);
    refused.push_back("HVNORM\t\"id\"\t1\n@main\t200004\nHVNEST 200000 1 0\n\"id\"\t1\n\n" + std::string(200000, '\n') +
                      "\n@side\t\"s\"\ta\t\"_fk\"\t4004\nHVNEST 4000 1 1\n\"_fk\"\t1\n\"t\"\ns" + rows);
  }
  refused.push_back("HVNORM\t\"id\"\t18446744073709551615\n@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2");
  refused.push_back("HVNORM\t\"id\"\t0\n@main\t18446744073709551615\nHVNEST 2 0 1\n\"id\"\nj\n1\n2");
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(in_100_mib([&] { return codecs::decode(refused[i]) ? 1 : 0; }), 0) << i;

  // 50,000 side blocks for one record, then 100,000 key/value members.
  std::string fields = "HVNORM\t\"id\"\t50000\n@main\t5\nHVNEST 1 1 0\n\"id\"\t1\n\n\n";
  for (int i = 0; i < 50000; ++i)
    fields += "\n@side\t\"f" + std::to_string(i) + "\"\ta\t\"_fk\"\t6\nHVNEST 2 1 0\n\"_fk\"\t1\n\n\n\n";
  std::string members = "HVNORM\t\"id\"\t1\n@main\t5\nHVNEST 1 1 0\n\"id\"\t1\n\n\n\n@side\t\"m\"\tm\t\"_fk\"\t100004\n"
                        "HVNEST 100000 1 2\n\"_fk\"\t1\n\"key\"\t\"value\"\nsj";
  for (int i = 0; i < 100000; ++i) members += "\nk" + std::to_string(i) + "\t" + std::to_string(i);
  EXPECT_EQ(in_100_mib([&] {
              const auto a = norm::decode(fields);
              const auto b = norm::decode(members);
              if (!a || !b) return 1;
              const json::Object& wide = a->array_items()[0].members();
              const json::Object& m = b->array_items()[0].members()[1].value.members();
              return wide.size() == 50001 && m.size() == 100000 ? 0 : 2;
            }),
            0);
}

// Records without any side field (no member an array of objects or an
// object of more than three members) have nothing to normalize. The fault:
// such an array was refused only after a pivot was sought and every record
// copied; it is now refused before either, in next to no memory.
TEST(NormRegression, FlatRecordsWereCopiedToBeRefused) {
  std::string text = "[";
  for (int i = 0; i < 50000; ++i)
    text += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"name":"host)" + std::to_string(i % 50) +
            R"(","up":true,"tags":["a"],"at":{"x":1}})";
  text += "]";
  const json::Value records = parse(text);
  const int status = test::in_capped_child(8u << 20, [&records] {
    try {
      return Normalize().try_encode(records, ByteCounter()) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      return 2;
    }
  });
  EXPECT_EQ(status, 0);
}

// ---- round trip ----

TEST(NormRoundTrip, GeneratedRecordsVerifyWithEveryPivot) {
  test::NestedRecords gen(5);
  const Normalize normalize{};
  int offered = 0;
  std::set<std::string> pivots;  // the field kinds chosen as pivot
  int later = 0;                  // pivots that are not the first key of record 0
  for (int i = 0; i < 600; ++i) {
    const std::string text = gen.array();
    const json::Value source = parse(text);
    const auto enc = normalize.try_encode(source, ByteCounter());
    if (!enc) continue;
    ++offered;
    const std::size_t at = enc->wire.find('\t') + 1;
    const std::string pivot(parse(enc->wire.substr(at, enc->wire.find('\t', at) - at)).text());
    pivots.insert(pivot.substr(0, pivot.find_first_of("0123456789")));
    later += source.array_items()[0].members()[0].key != pivot;
    EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, *enc, {}, false))) << text;
    EXPECT_TRUE(verifies(enc->wire, text)) << text << "\n" << enc->wire;
  }
  EXPECT_GT(offered, 150);
  for (const char* kind : {"id", "name", "num"}) EXPECT_TRUE(pivots.count(kind)) << kind;
  EXPECT_GT(later, 20);
}

TEST(NormVerify, WiresVerifyAgainstTheirSource) {
  const std::string source = R"([{"id":1,"tags":[{"t":"x"},{"t":"y"}]},{"id":2,"tags":[{"t":"z"}]}])";
  EXPECT_TRUE(verifies(kTwoRecords, source));
  EXPECT_FALSE(verifies(kTwoRecords + "\n", source));
  EXPECT_FALSE(verifies(kTwoRecords.substr(0, kTwoRecords.size() - 1) + "1", source));
}

}  // namespace
