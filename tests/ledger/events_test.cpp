/*
 * Tests the ledger's event log: each event becomes one compact JSON line with a fixed key order,
 * and record appends that line plus a newline to a file under the given home directory. The tests
 * also check what record does when the home cannot hold the log, when a symlink sits at the log
 * path, or when only part of a line can be written. Recording never reports failure, so each test
 * checks the result by reading the files back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ledger/events.h"
#include "platform/fs.h"
#include "support/support.h"

using namespace hv;
using ledger::events::Event;

namespace {

// Fills every field, and puts a quote and a backslash in the model, so the expected line shows how
// they are escaped.
Event sample() {
  Event e;
  e.at_ms = 1700000000123;
  e.surface = "library";
  e.transform = "columnar";
  e.input_tokens = 900;
  e.output_tokens = 300;
  e.inline_ = true;
  e.atoms = 42;
  e.cert = "ab12";
  e.model = "my \"model\" \\ v2";
  return e;
}

// Both lines have the same fifteen keys, and unset strings are written as "". In both lines
// "verified" is true even though neither event sets it.
TEST(Events, LineHasEveryKeyInOrderWithoutWhitespace) {
  EXPECT_EQ(ledger::events::line(sample()),
            R"({"at_ms":1700000000123,"surface":"library","transform":"columnar","input_tokens":900,)"
            R"("output_tokens":300,"verified":true,"inline":true,"atoms":42,"cert":"ab12",)"
            R"("model":"my \"model\" \\ v2","platform":"","tenant":"","kept_reason":"","req_id":""})");
  Event kept;
  kept.transform = "kept";
  kept.inline_ = false;
  kept.kept_reason = "no_saving";
  EXPECT_EQ(ledger::events::line(kept),
            R"({"at_ms":0,"surface":"","transform":"kept","input_tokens":0,"output_tokens":0,"verified":true,)"
            R"("inline":false,"atoms":0,"cert":"","model":"","platform":"","tenant":"","kept_reason":"no_saving",)"
            R"("req_id":""})");
}

// The home under the scratch directory does not exist yet, so record must create the directories
// on the way to the log. A second record appends to the file and does not replace it.
TEST(Events, AppendsOneLinePerEventUnderTheHome) {
  const std::string home = test::scratch_dir() + "/new/home";
  EXPECT_EQ(ledger::events::log_path(home), home + "/.halvorn/events/events.jsonl");
  Event first = sample();
  ledger::events::record(home, first);
  EXPECT_EQ(fs::read_file(ledger::events::log_path(home)), ledger::events::line(first) + "\n");
  Event second = sample();
  second.transform = "kept";
  ledger::events::record(home, second);
  EXPECT_EQ(fs::read_file(ledger::events::log_path(home)),
            ledger::events::line(first) + "\n" + ledger::events::line(second) + "\n");
  EXPECT_EQ(ledger::events::log_path(""), ".halvorn/events/events.jsonl");
}

// A home that is a regular file cannot contain the log. Record leaves that file's content as it
// was.
TEST(Events, AHomeThatCannotHoldTheLogIsIgnored) {
  const std::string dir = test::scratch_dir();
  const std::string file = dir + "/plain";
  ASSERT_TRUE(fs::open_truncate(file, 0644).write_all("x"));
  ledger::events::record(file, sample());
  EXPECT_EQ(fs::read_file(file), "x");
  // The log path itself is a directory: nothing is written, nothing fails.
  const std::string home = dir + "/h";
  ASSERT_TRUE(fs::create_dir_all(ledger::events::log_path(home), 0755));
  ledger::events::record(home, sample());
}

// A link planted where the log goes is not followed: its target stays as it
// was and the line is not written.
TEST(Events, ALinkAtTheLogIsNotFollowed) {
  const std::string home = test::scratch_dir();
  const std::string victim = test::scratch_dir() + "/victim";
  ASSERT_TRUE(fs::open_truncate(victim, 0644).write_all("precious\n"));
  ASSERT_TRUE(fs::create_dir_all(home + "/.halvorn/events", 0755));
  const std::string log = ledger::events::log_path(home);
  // The symlink is placed at the exact path the log would take, after its parent directories
  // exist.
  ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
  ledger::events::record(home, sample());
  EXPECT_EQ(fs::read_file(victim), "precious\n");
  struct stat st;
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// On a full disk (here: the file-size limit) a line that fits only in part
// is taken back, so the next line is not glued to a fragment of it.
TEST(Events, ALineWrittenInPartIsTakenBack) {
  const std::string home = test::scratch_dir();
  const std::string log = ledger::events::log_path(home);
  Event first = sample();
  Event second = sample();
  second.transform = "kept";
  Event third = sample();
  third.transform = "norm";
  ledger::events::record(home, first);
  const std::string one = ledger::events::line(first) + "\n";
  ASSERT_EQ(fs::read_file(log), one);
  // The child may grow files to only ten bytes past the first line. Record must truncate the log
  // back to one line, and 125 means the limit could not be lifted. The third record checks that
  // the next line starts right after the first.
  const int status = test::in_child_with_file_limit(one.size() + 10, [&] {
    ledger::events::record(home, second);  // ten bytes of it fit
    if (fs::read_file(log) != one) return 1;
    if (!test::lift_file_limit()) return 125;
    ledger::events::record(home, third);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fs::read_file(log), one + ledger::events::line(third) + "\n");
}

// ms_of takes a pair of seconds and nanoseconds. Negative seconds give 0, and {2, 1999999} gives
// 2000 + 1 = 2001, because nanoseconds are truncated: 999999 ns adds nothing.
TEST(Events, ClockBeforeTheEpochReadsZero) {
  EXPECT_EQ(ledger::events::ms_of({-5, 999999999}), 0u);
  EXPECT_EQ(ledger::events::ms_of({0, 999999}), 0u);
  EXPECT_EQ(ledger::events::ms_of({2, 1999999}), 2001u);
  EXPECT_GT(ledger::events::now_ms(), 1700000000000u);
}

}  // namespace
