#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/fs.h"

namespace {

std::string scratch_dir() {
  char tmpl[] = "/tmp/hv_fs_test.XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  return d ? d : "/tmp";
}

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
  EXPECT_FALSE(hv::fs::create_dir_all(root + "/file/sub", 0777));
  EXPECT_EQ(hv::fs::join("", "x"), "x");
  EXPECT_EQ(hv::fs::join("d", "x"), "d/x");
  EXPECT_EQ(hv::fs::join("d/", "x"), "d/x");
}

TEST(Fs, WriteSyncRenameReadBack) {
  const std::string root = scratch_dir();
  const std::string tmp = root + "/x.blob.0.tmp", blob = root + "/x.blob";
  {
    auto f = hv::fs::open_truncate(tmp, 0666);
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(f.write_all("h\xc3\xa9llo"));
    EXPECT_TRUE(f.sync());
  }
  EXPECT_TRUE(hv::fs::rename(tmp, blob));
  EXPECT_EQ(hv::fs::read_text(blob), "h\xc3\xa9llo");
  EXPECT_FALSE(hv::fs::read_file(tmp));
  {
    auto f = hv::fs::open_truncate(blob, 0666);
    EXPECT_TRUE(f.write_all("\xff"));
  }
  EXPECT_EQ(hv::fs::read_file(blob), "\xff");
  EXPECT_FALSE(hv::fs::read_text(blob));  // not UTF-8
  EXPECT_TRUE(hv::fs::remove(blob));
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
  EXPECT_GE(hv::fs::modified(p)->sec, hv::clock::now().sec - 5);
  EXPECT_FALSE(hv::fs::modified(root + "/missing"));
}

TEST(Fs, ValidUtf8) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true}, {"abc", true}, {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true}, {"\xc3", false},
      {"\xed\xa0\x80", false}, {"\xc0\xaf", false}, {"\xf4\x90\x80\x80", false}, {"\x80", false},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(hv::fs::valid_utf8(s), ok);
}

}  // namespace
