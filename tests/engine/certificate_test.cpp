/*
 * Tests certificates. certify hashes the canonical text of a JSON document (keys sorted,
 * whitespace dropped) and hashes the raw text of anything else. verify accepts a wire whose
 * content canonicalizes to the certified hash, a wire holding a well-formed hvload marker whose
 * sixteen hex digits begin the certificate, or a columnar table that decodes to the certified
 * records. A wire that fails as marker or table falls back to its own text.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/columnar.h"
#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"

using namespace hv;

namespace {

TEST(Certificate, HashesTheCanonicalText) {
  // b3sum of {"a":2,"b":1}
  const std::string expected = "aec0c27dfce8daa9a0e36db913d1688ec539ca7f764997c4de8b9f3101f6418b";
  EXPECT_EQ(certificate::certify(R"({"b":1,"a":2})"), expected);
  EXPECT_EQ(certificate::certify(" {\"a\":2, \"b\":1} \n"), expected);
  // Text that is not one JSON document, even with a valid value first, is certified by hashing its
  // raw bytes.
  EXPECT_EQ(certificate::certify("abc"), certificate::hash("abc"));
  EXPECT_EQ(certificate::certify("{} x"), certificate::hash("{} x"));
  EXPECT_EQ(certificate::canonical(""), "");
}

TEST(Certificate, VerifiesVariantsOfTheSameContent) {
  const std::string cert = certificate::certify(R"({"b":[1,2],"a":"x"})");
  EXPECT_TRUE(certificate::verify(R"({"a":"x","b":[1,2]})", cert));
  EXPECT_TRUE(certificate::verify("{ \"b\" : [1, 2], \"a\" : \"x\" }", cert));
  EXPECT_FALSE(certificate::verify(R"({"a":"x","b":[2,1]})", cert));
  // A certificate cut by one character fails, so the full length is required.
  EXPECT_FALSE(certificate::verify(R"({"a":"x","b":[1,2]})", cert.substr(0, 63)));
  std::string upper = cert;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Uppercasing changes nothing when the hex holds no letters, so the check runs only when it
  // would change the text.
  if (upper != cert) {
    EXPECT_FALSE(certificate::verify(R"({"a":"x","b":[1,2]})", upper));
  }
  EXPECT_TRUE(certificate::verify("plain text", certificate::certify("plain text")));
}

TEST(Certificate, AnyWellFormedMarkerOrElseTheContentVerifies) {
  const std::string wire = "preview\nHVCOL 1\n<<hvload:0123456789abcdef>>";
  EXPECT_TRUE(certificate::verify(wire, "0123456789abcdef"));
  EXPECT_TRUE(certificate::verify(wire, "0123456789abcdef" + std::string(48, '9')));
  // Fifteen digits are too few, and uppercase hex does not match the lowercase marker.
  EXPECT_FALSE(certificate::verify(wire, "0123456789abcde"));
  EXPECT_FALSE(certificate::verify(wire, "0123456789ABCDEF"));
  // A marker the certificate does not name leaves the wire to its content.
  EXPECT_TRUE(certificate::verify(wire, certificate::certify(wire)));
  EXPECT_FALSE(certificate::verify(wire, certificate::certify("other")));
  // A malformed opening is skipped; a later well-formed marker still counts.
  const std::string two = "<<hvload:x>> <<hvload:0123456789abcdef>> <<hvload:fedcba9876543210>>";
  EXPECT_TRUE(certificate::verify(two, certificate::certify(two)));
  EXPECT_TRUE(certificate::verify(two, "0123456789abcdef"));
  EXPECT_TRUE(certificate::verify(two, "fedcba9876543210"));
  EXPECT_FALSE(certificate::verify(two, "1123456789abcdef"));
  // A marker cut off before its closing brackets is not well formed, so each short text is judged
  // by its content and fails.
  for (const char* cut : {"<<hvload:0123456789abcdef>", "<<hvload:0123456789abcdef", "<<hvload:"})
    EXPECT_FALSE(certificate::verify(cut, "0123456789abcdef")) << cut;
}

TEST(Certificate, TablesVerifyAgainstTheRecordsTheyStandFor) {
  // Keys out of byte order, a constant column, escapes, number texts, many rows.
  std::string many = "[";
  // Three hundred records, each with key z written before a, so sorting must reorder every record.
  for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::string("{\"z\":") + std::to_string(i) + ",\"a\":\"r\"}";
  many += "]";
  const char* const cases[] = {
      R"([{"b":1,"a":"x"},{"b":2,"a":"y"}])",
      R"([{"k":"same","n":null},{"k":"same","n":null},{"k":"same","n":null}])",
      R"([{"s":"tab\there \"q\" caf\u00e9"},{"s":"\u0001"}])",
      R"([{"n":-0.5e3,"t":true,"m":1E2},{"n":0,"t":false,"m":-1}])",
      many.c_str(),
  };
  for (const char* text : cases) {
    const std::optional<json::Value> v = json::parse(text);
    ASSERT_TRUE(v) << text;
    const std::optional<std::string> wire = columnar::encode(*v);
    ASSERT_TRUE(wire) << text;
    const std::string cert = certificate::certify(text);
    EXPECT_TRUE(certificate::verify(*wire, cert)) << *wire;
    // The certificate equals the hash of the canonical text of the records the table decodes to.
    EXPECT_EQ(cert, certificate::hash(atom::canonicalize(*columnar::decode(*wire)))) << *wire;
    // A certificate for other records must fail against the table.
    EXPECT_FALSE(certificate::verify(*wire, certificate::certify(R"([{"b":1,"a":"x"}])"))) << *wire;
    // A table whose rows do not add up is no table: it is judged by its own text.
    const std::string broken = *wire + "\nextra";
    EXPECT_TRUE(certificate::verify(broken, certificate::hash(broken))) << broken;
    EXPECT_FALSE(certificate::verify(broken, cert)) << broken;
  }
}

TEST(Certificate, UnknownMagicIsJudgedByItsOwnText) {
  const std::string wire = "HVCOL not a table";
  // A wire opening with the table magic but failing to parse as a table is certified by the hash
  // of its raw text.
  EXPECT_TRUE(certificate::verify(wire, certificate::hash(wire)));
}

}  // namespace
