/*
 * Exercises the filesystem wrappers in a fresh scratch directory for each test. The tests cover
 * nested directory creation and path joining, writing a temporary file then renaming it over the
 * final name, the UTF-8 check in read_text, removal, and setting and reading modification times.
 */
#include <gtest/gtest.h>

#include "support/support.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/fs.h"

namespace {

using hv::test::scratch_dir;

TEST(Fs, CreatesNestedDirectoriesAndJoins) {
  const std::string root = scratch_dir();
  const std::string deep = root + "/a/b/c";
  EXPECT_TRUE(hv::fs::create_dir_all(deep, 0777));
  EXPECT_TRUE(hv::fs::create_dir_all(deep, 0777));  // existing is fine
  struct stat st;
  EXPECT_EQ(::stat(deep.c_str(), &st), 0);
  // A regular file in the way cannot become a directory.
  auto f = hv::fs::open_truncate(root + "/file", 0666);
  ASSERT_TRUE(f.is_open());
  f.close();
  // Creation must fail when a path component is a regular file, not only when permissions deny it.
  EXPECT_FALSE(hv::fs::create_dir_all(root + "/file/sub", 0777));
  EXPECT_EQ(hv::fs::join("", "x"), "x");
  EXPECT_EQ(hv::fs::join("d", "x"), "d/x");
  // A trailing slash on the directory is not doubled.
  EXPECT_EQ(hv::fs::join("d/", "x"), "d/x");
}

TEST(Fs, WriteSyncRenameReadBack) {
  const std::string root = scratch_dir();
  const std::string tmp = root + "/x.blob.0.tmp", blob = root + "/x.blob";
  {
    auto f = hv::fs::open_truncate(tmp, 0666);
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(f.write_all("h\xc3\xa9llo"));
    // The data is synced before the rename, so the final name is never seen half written.
    EXPECT_TRUE(f.sync());
  }
  EXPECT_TRUE(hv::fs::rename(tmp, blob));
  EXPECT_EQ(hv::fs::read_text(blob), "h\xc3\xa9llo");
  // After the rename the temporary name no longer exists, so read_file gives an empty result.
  EXPECT_FALSE(hv::fs::read_file(tmp));
  {
    // Opening an existing file with open_truncate replaces its contents, here with a byte that is
    // not valid UTF-8.
    auto f = hv::fs::open_truncate(blob, 0666);
    EXPECT_TRUE(f.write_all("\xff"));
  }
  EXPECT_EQ(hv::fs::read_file(blob), "\xff");
  EXPECT_FALSE(hv::fs::read_text(blob));  // not UTF-8
  EXPECT_TRUE(hv::fs::remove(blob));
  // Removing a file that is already gone reports failure.
  EXPECT_FALSE(hv::fs::remove(blob));
}

TEST(Fs, ModificationTimes) {
  const std::string root = scratch_dir();
  const std::string p = root + "/t";
  { auto f = hv::fs::open_truncate(p, 0666); }
  ASSERT_TRUE(hv::fs::set_modified(p, {1000, 5}));
  auto t = hv::fs::modified(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sec, 1000);
  EXPECT_EQ(t->nsec, 5u);
  ASSERT_TRUE(hv::fs::touch_modified(p));
  // The file's new time is checked against the clock with a five-second allowance for slow runs.
  EXPECT_GE(hv::fs::modified(p)->sec, hv::clock::now().sec - 5);
  EXPECT_FALSE(hv::fs::modified(root + "/missing"));
}

}  // namespace
