#include <gtest/gtest.h>

#include "support/support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "offload/marker.h"
#include "offload/store.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace hv;

namespace {

using hv::test::scratch_dir;

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// A plain text of exactly n bytes (not JSON, so it is its own canonical text).
std::string text_of(std::size_t n, char fill = 'x') { return "T" + std::string(n - 1, fill); }

const Offloaded& ok(const OffloadResult& r) {
  EXPECT_TRUE(std::holds_alternative<Offloaded>(r));
  static const Offloaded none;
  return std::holds_alternative<Offloaded>(r) ? std::get<Offloaded>(r) : none;
}

std::optional<OffloadFailure> failure(const OffloadResult& r) {
  if (const auto* f = std::get_if<OffloadFailure>(&r)) return *f;
  return std::nullopt;
}

TEST(Store, OffloadFloorCountsCanonicalBytes) {
  Store store;
  EXPECT_EQ(failure(store.offload(text_of(511))), OffloadFailure::below_floor);
  const Offloaded o = ok(store.offload(text_of(512)));
  EXPECT_EQ(o.marker.size(), 27u);
  EXPECT_TRUE(o.stub.ends_with("\n" + o.marker));
  // Pretty-printed JSON of 600 bytes whose canonical form is much shorter.
  std::string pretty = "{\n";
  for (int i = 0; i < 30; ++i) pretty += "    \"k" + std::to_string(i) + "\"  :   " + std::to_string(i) + ",\n";
  pretty += "    \"end\": true\n}";
  ASSERT_GT(pretty.size(), 512u);
  EXPECT_LT(offload::canonical_of(pretty).size(), 512u);
  EXPECT_EQ(failure(store.offload(pretty)), OffloadFailure::below_floor);
  EXPECT_FALSE(store.prospective_stub_len(pretty));
  const auto len = store.prospective_stub_len(text_of(512));
  ASSERT_TRUE(len);
  EXPECT_EQ(len->stub, o.stub.size());
  EXPECT_EQ(len->canonical, 512u);
}

TEST(Store, SameContentSameMarkerAndCoverage) {
  const std::string dir = scratch_dir();
  auto store = Store::persistent(dir, Store::default_ttl);
  const std::string t = text_of(700);
  const Offloaded a = ok(store->offload(t));
  const Offloaded b = ok(store->offload(t));
  EXPECT_EQ(a.stub, b.stub);
  EXPECT_EQ(a.marker, b.marker);
  EXPECT_EQ(files_in(dir).size(), 1u);
  EXPECT_EQ(store->resolve(a.marker), t);
  EXPECT_FALSE(store->covers(a.marker, t + "\n"));  // text: bytes must match
  EXPECT_TRUE(store->covers(a.marker, t));

  // Two JSON texts that differ only in formatting share a marker; the later
  // one is kept, and covers is true for either.
  std::string compact = "{";
  std::string spaced = "{ ";
  for (int i = 0; i < 60; ++i) {
    compact += (i ? "," : "") + std::string("\"key") + std::to_string(i) + "\":" + std::to_string(i);
    spaced += (i ? " , " : "") + std::string("\"key") + std::to_string(59 - i) + "\" : " + std::to_string(59 - i);
  }
  compact += "}";
  spaced += " }";
  const Offloaded c = ok(store->offload(compact));
  const Offloaded s = ok(store->offload(spaced));
  EXPECT_EQ(c.marker, s.marker);
  EXPECT_EQ(store->resolve(c.marker), spaced);
  EXPECT_EQ(fs::read_text(fs::join(dir, std::string(*offload::embedded_marker_id(c.marker)) + ".blob")), spaced);
  EXPECT_TRUE(store->covers(c.marker, compact));
  EXPECT_TRUE(store->covers(c.marker, spaced));
  EXPECT_FALSE(store->covers("<<hvload:0000000000000000>>", compact));
}

TEST(Store, ResolveRefusesMalformedMarkersWithoutTouchingFiles) {
  const std::string dir = scratch_dir();
  auto store = Store::persistent(dir, Store::default_ttl);
  { auto f = fs::open_truncate(fs::join(dir, "0123456789abcde.blob"), 0666); }
  const auto before = files_in(dir);
  for (std::string_view m : {"<<hvload:0123456789abcde>>", "<<hvload:0123456789abcdeg>>", "<<hvload:../../0123456789>>",
                             "<<hvload:0123456789abcdef>", "hvload:0123456789abcdef"}) {
    EXPECT_FALSE(store->resolve(m)) << m;
  }
  EXPECT_EQ(files_in(dir), before);
}

TEST(Store, BlobExpiryIsSlidingAndChecked) {
  const std::string dir = scratch_dir();
  const std::string t = text_of(800, 'y');
  std::string marker;
  {
    auto writer = Store::persistent(dir, Store::default_ttl);
    marker = ok(writer->offload(t)).marker;
  }
  const std::string id(*offload::embedded_marker_id(marker));
  const std::string blob = fs::join(dir, id + ".blob");
  auto reader = Store::persistent(dir, Store::default_ttl);  // an empty map: reads the directory

  const fs::FileTime now = clock::now();
  ASSERT_TRUE(fs::set_modified(blob, {now.sec - 86399, now.nsec}));
  EXPECT_EQ(reader->resolve(marker), t);
  EXPECT_GE(fs::modified(blob)->sec, now.sec);  // the lookup refreshed it

  ASSERT_TRUE(fs::set_modified(blob, {now.sec + 3600, 0}));  // future: fresh
  EXPECT_EQ(reader->resolve(marker), t);
  EXPECT_LE(fs::modified(blob)->sec, clock::now().sec);

  ASSERT_TRUE(fs::set_modified(blob, {now.sec - 86401, now.nsec}));
  EXPECT_FALSE(reader->resolve(marker));
  EXPECT_FALSE(fs::read_file(blob));  // deleted

  // An edited blob no longer hashes to its name: ignored and left alone.
  {
    auto f = fs::open_truncate(blob, 0666);
    ASSERT_TRUE(f.write_all(t + "edited"));
  }
  EXPECT_FALSE(reader->resolve(marker));
  EXPECT_TRUE(fs::read_file(blob));
}

TEST(Store, FreshnessBoundary) {
  const Ttl ttl{86400, 0};
  const fs::FileTime then{1000, 500};
  EXPECT_TRUE(offload::detail::fresh(then, {1000 + 86400, 500}, ttl));
  EXPECT_FALSE(offload::detail::fresh(then, {1000 + 86400, 501}, ttl));
  EXPECT_TRUE(offload::detail::fresh(then, {1000 + 86399, 999999999}, ttl));
  EXPECT_TRUE(offload::detail::fresh(then, {999, 0}, ttl));  // future
  EXPECT_TRUE(offload::detail::fresh({5, 999999999}, {86405, 999999999}, ttl));
  EXPECT_FALSE(offload::detail::fresh({5, 999999999}, {86406, 0}, ttl));
}

TEST(Store, DirectoryThatCannotBeCreatedFailsEveryOffload) {
  const std::string dir = scratch_dir();
  { auto f = fs::open_truncate(fs::join(dir, "file"), 0666); }
  auto store = Store::persistent(fs::join(dir, "file/sub"), Store::default_ttl);
  const std::string t = text_of(600);
  EXPECT_EQ(failure(store->offload(t)), OffloadFailure::store_failed);
  const std::string marker = offload::marker_for(offload::hash(t).substr(0, 16));
  EXPECT_FALSE(store->resolve(marker));  // no map entry left behind
}

// Temporary names are predictable: a link or another writer's file under
// the next ones is neither followed nor overwritten, and the write takes the
// next free number.
TEST(Store, TakenTemporaryNamesAreSkipped) {
  const std::string dir = scratch_dir();
  const std::string victim = fs::join(scratch_dir(), "victim");
  ASSERT_TRUE(fs::open_truncate(victim, 0644).write_all("precious"));
  auto store = Store::persistent(dir, Store::default_ttl);
  const std::string t = text_of(900);
  const std::string id = offload::hash(t).substr(0, 16);
  const std::uint64_t seq = offload::write_atomic::SEQ.load();
  const std::string link = id + ".blob." + std::to_string(seq) + ".tmp";
  const std::string other = id + ".blob." + std::to_string(seq + 1) + ".tmp";
  ASSERT_EQ(::symlink(victim.c_str(), fs::join(dir, link).c_str()), 0);
  ASSERT_TRUE(fs::open_truncate(fs::join(dir, other), 0644).write_all("another writer's"));

  const Offloaded o = ok(store->offload(t));
  EXPECT_EQ(fs::read_file(victim), "precious");
  EXPECT_EQ(fs::read_file(fs::join(dir, other)), "another writer's");
  struct stat st;
  ASSERT_EQ(::lstat(fs::join(dir, link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(files_in(dir), (std::set<std::string>{link, other, id + ".blob"}));
  EXPECT_EQ(fs::read_text(fs::join(dir, id + ".blob")), t);
  EXPECT_EQ(Store::persistent(dir, Store::default_ttl)->resolve(o.marker), t);
}

// A directory write that fails, in the write (the file-size limit stands
// in for a full disk) or in the rename (a directory holds the blob's name),
// leaves no temporary file behind and nothing in memory.
TEST(Store, AFailedWriteLeavesNoTemporaryFile) {
  const std::string t = text_of(8000);
  const std::string id = offload::hash(t).substr(0, 16);
  const std::string marker = offload::marker_for(id);

  const std::string full = scratch_dir();
  const int status = test::in_child_with_file_limit(4096, [&] {
    auto store = Store::persistent(full, Store::default_ttl);
    if (failure(store->offload(t)) != OffloadFailure::store_failed) return 1;
    return store->resolve(marker) ? 2 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files_in(full), std::set<std::string>{});

  const std::string taken = scratch_dir();
  ASSERT_TRUE(fs::create_dir_all(fs::join(taken, id + ".blob/sub"), 0777));
  auto store = Store::persistent(taken, Store::default_ttl);
  EXPECT_EQ(failure(store->offload(t)), OffloadFailure::store_failed);
  EXPECT_FALSE(store->resolve(marker));
  EXPECT_EQ(files_in(taken), std::set<std::string>{id + ".blob"});
}

// A store with a directory keeps the latest texts in memory up to its bound
// (and none larger than it); the others come back from their blobs. A store
// without a directory keeps every text.
TEST(Store, MemoryOfADirectoryStoreIsBounded) {
  constexpr std::size_t kSize = 300000;
  constexpr std::size_t kFit = Store::memory_bound / kSize;
  const std::string dir = scratch_dir();
  auto store = Store::persistent(dir, Store::default_ttl);
  Store memory;
  std::vector<std::string> markers;
  for (std::size_t i = 0; i < kFit + 6; ++i) {
    const std::string t = text_of(kSize, static_cast<char>('a' + i));
    markers.push_back(ok(store->offload(t)).marker);
    (void)ok(memory.offload(t));
  }
  EXPECT_EQ(store->memory_use(), std::make_pair(kFit, kFit * kSize));
  EXPECT_EQ(memory.memory_use(), std::make_pair(kFit + 6, (kFit + 6) * kSize));
  for (std::size_t i = 0; i < markers.size(); ++i) EXPECT_TRUE(store->resolve(markers[i])) << i;

  // Offloaded again, the oldest text in memory becomes the newest: the next
  // new text drops the one after it instead.
  (void)ok(store->offload(text_of(kSize, static_cast<char>('a' + 6))));
  const std::string big = text_of(Store::memory_bound + 1, '!');
  const std::string big_marker = ok(store->offload(big)).marker;  // not kept
  EXPECT_EQ(store->memory_use(), std::make_pair(kFit, kFit * kSize));
  (void)ok(store->offload(text_of(kSize, '#')));
  for (const std::string& name : files_in(dir)) ASSERT_TRUE(fs::remove(fs::join(dir, name)));
  for (std::size_t i = 0; i < markers.size(); ++i)
    EXPECT_EQ(store->resolve(markers[i]).has_value(), i >= 8 || i == 6) << i;
  EXPECT_FALSE(store->resolve(big_marker));
}

TEST(CallbackStore, HostDecides) {
  std::map<std::string, std::string> host;
  int gets = 0;
  bool accept = true;
  bool corrupt = false;
  std::string last_get;
  CallbackStore store(
      [&](std::string_view id, std::string_view content) {
        if (accept) host[std::string(id)] = std::string(content);
        return accept;
      },
      [&](std::string_view id) -> std::optional<std::string> {
        ++gets;
        last_get = std::string(id);
        const auto it = host.find(last_get);
        if (it == host.end()) return std::nullopt;
        return corrupt ? it->second + "!" : it->second;
      });
  const std::string t = text_of(600);
  const Offloaded o = ok(store.offload(t));
  EXPECT_EQ(host.begin()->first, std::string(*offload::embedded_marker_id(o.marker)));
  EXPECT_TRUE(store.covers(o.marker, t));

  accept = false;
  gets = 0;
  EXPECT_EQ(failure(store.offload(text_of(601))), OffloadFailure::store_failed);
  EXPECT_EQ(gets, 0);

  accept = true;
  corrupt = true;
  EXPECT_EQ(failure(store.offload(text_of(602))), OffloadFailure::store_failed);

  (void)store.resolve("<<hvload:abc>>");
  EXPECT_EQ(last_get, "abc");
  gets = 0;
  EXPECT_FALSE(store.resolve("<<hvload:>"));
  EXPECT_EQ(gets, 0);
}

// Many threads offload and resolve the same and different texts in one store.
TEST(StoreConcurrency, ManyThreadsOneStore) {
  const std::string dir = scratch_dir();
  for (const bool with_dir : {false, true}) {
    std::shared_ptr<const Store> store = with_dir ? Store::persistent(dir, Store::default_ttl) : std::make_shared<Store>();
    constexpr int kThreads = 8, kTexts = 40;
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kTexts; ++i) {
          // Half the texts are shared by every thread, half are the thread's own.
          const std::string text = text_of(600 + i, i % 2 ? static_cast<char>('a' + t) : 's');
          const auto r = store->offload(text);
          if (const auto* o = std::get_if<Offloaded>(&r)) {
            if (store->resolve(o->marker) != text) ++lost;
          } else if (i % 2) {
            ++lost;  // only shared texts may lose a read-back race
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(lost.load(), 0) << (with_dir ? "directory" : "memory");
  }
}

// Two offloads of the same content with other white space at the same moment,
// through one store or two stores over one directory: each call's read-back
// may find the other's blob. Every stub returned must name content that both
// stores and a later store over the directory still give back, and the blob
// must stay valid.
TEST(StoreConcurrency, SameContentOtherWhiteSpaceAtOnce) {
  constexpr int kTries = 100;
  for (const int setup : {0, 1, 2}) {  // memory, one directory store, two directory stores
    SCOPED_TRACE(setup);
    const std::string dir = scratch_dir();
    std::shared_ptr<const Store> first =
        setup == 0 ? std::make_shared<Store>() : Store::persistent(dir, Store::default_ttl);
    std::shared_ptr<const Store> second = setup == 2 ? Store::persistent(dir, Store::default_ttl) : first;
    int returned = 0;
    for (int i = 0; i < kTries; ++i) {
      const std::string tag = std::to_string(setup) + "-" + std::to_string(i);
      const std::string compact = R"({"try":")" + tag + R"(","pad":")" + std::string(6000, 'p') + R"("})";
      const std::string spaced = "{ \"try\" : \"" + tag + "\" ,\n  \"pad\" : \"" + std::string(6000, 'p') + "\" }";
      const std::string canonical = offload::canonical_of(compact);
      ASSERT_EQ(offload::canonical_of(spaced), canonical);
      std::atomic<int> ready{0};
      OffloadResult results[2] = {OffloadFailure::store_failed, OffloadFailure::store_failed};
      auto run = [&](int k) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        results[k] = (k == 0 ? first : second)->offload(k == 0 ? compact : spaced);
      };
      std::thread a(run, 0), b(run, 1);
      a.join();
      b.join();
      auto holds = [&](const std::optional<std::string>& got) {
        return got && offload::canonical_of(*got) == canonical;
      };
      for (const OffloadResult& r : results) {
        const auto* o = std::get_if<Offloaded>(&r);
        if (!o) continue;
        ++returned;
        EXPECT_TRUE(holds(first->resolve(o->marker))) << tag;
        EXPECT_TRUE(holds(second->resolve(o->marker))) << tag;
        if (setup == 0) continue;
        const std::string id(*offload::embedded_marker_id(o->marker));
        EXPECT_TRUE(holds(Store::persistent(dir, Store::default_ttl)->resolve(o->marker))) << tag;
        EXPECT_TRUE(holds(fs::read_text(fs::join(dir, id + ".blob")))) << tag;
      }
    }
    // Equal content is stored whoever wins the rename.
    EXPECT_EQ(returned, 2 * kTries);
  }
}

// Killing a writer at random moments never leaves a partial blob: every blob
// present afterwards holds exactly the text its name stands for.
TEST(StoreCrashSafety, KilledWritersLeaveOnlyCompleteBlobs) {
  const std::string dir = scratch_dir();
  constexpr int kTexts = 400;
  auto text = [](int i) { return "record " + std::to_string(i) + " " + std::string(4000 + 37 * i, static_cast<char>('a' + i % 26)); };
  std::map<std::string, int> index_of_id;
  for (int i = 0; i < kTexts; ++i) index_of_id[offload::hash(text(i)).substr(0, 16)] = i;

  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    // The child reports its first finished offload, so a loaded machine
    // cannot kill every writer before anything was written.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto store = Store::persistent(dir, Store::default_ttl);
      for (int i = round * 31 % kTexts, n = 0;; i = (i + 1) % kTexts, ++n) {
        (void)store->offload(text(i));
        if (n == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(rng() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }

  auto reader = Store::persistent(dir, Store::default_ttl);
  int blobs = 0;
  for (const std::string& name : files_in(dir)) {
    if (name.ends_with(".tmp")) continue;
    ASSERT_TRUE(name.ends_with(".blob")) << name;
    const std::string id = name.substr(0, name.size() - 5);
    const auto it = index_of_id.find(id);
    ASSERT_NE(it, index_of_id.end()) << name;
    EXPECT_EQ(reader->resolve(offload::marker_for(id)), text(it->second)) << name;
    ++blobs;
  }
  EXPECT_GT(blobs, 0);
}

}  // namespace
