#include "json/block_cache.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"

namespace {

using hv::json::detail::kChunkBytes;
using hv::json::detail::kKeptPerThread;
using hv::json::detail::mapped_bytes;
using hv::json::detail::thread_kept_bytes;

// An array of records of about `bytes` bytes whose tree spans many chunks.
std::string records(std::size_t bytes) {
  std::string s = "[";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"a name longer than the inline limit " + std::to_string(i) +
         "\",\"tags\":[\"x\",\"y\"],\"ok\":true}";
  }
  return s + "]";
}

// Lets the main thread look while every worker is still alive.
class Gate {
 public:
  explicit Gate(int n) : left_(n) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_);
    if (--left_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return left_ == 0 && open_; });
  }
  void wait_all() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return left_ == 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
  bool open_ = false;
};

// The fault: a thread kept up to 64 MiB of blocks between trees; it now
// keeps its current chunk and two spares, and returns them when it exits.
TEST(BlockCacheRegression, ThreadsKept64MiBAfterLargeTrees) {
  constexpr int kThreads = 8;
  const std::string text = records(4u << 20);  // a tree of about 15 MB
  const std::size_t before = mapped_bytes();
  std::vector<std::size_t> kept(kThreads), peak(kThreads);
  Gate gate(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        auto v = hv::json::parse(text);
        EXPECT_TRUE(v);
        peak[i] = mapped_bytes();
      }
      kept[i] = thread_kept_bytes();
      gate.arrive_and_wait();
    });
  }
  gate.wait_all();
  const std::size_t while_alive = mapped_bytes();
  gate.open();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_LE(kept[i], kKeptPerThread) << "thread " << i;
  EXPECT_LE(while_alive, before + kThreads * kKeptPerThread);
  // Exited threads return their chunks; the main thread may keep spares.
  EXPECT_LE(mapped_bytes(), before + kKeptPerThread);
  // The trees did come from chunks (under AddressSanitizer, from malloc).
  std::size_t most = 0;
  for (std::size_t p : peak) most = std::max(most, p);
  if (hv::json::detail::kBlocksFromChunks) {
    EXPECT_GT(most, before + 4 * kChunkBytes);
  }
}

// A tree freed under SparesOff leaves the thread no spares, and the thread
// keeps spares again once the scope ends.
TEST(BlockCache, NoSparesAreKeptWhileSparesAreOff) {
  if (!hv::json::detail::kBlocksFromChunks) GTEST_SKIP() << "blocks come from malloc";
  const std::string text = records(2u << 20);  // a tree of several chunks
  std::thread([&] {
    auto v = hv::json::parse(text);
    ASSERT_TRUE(v);
    {
      hv::json::detail::SparesOff off;
      { hv::json::detail::SparesOff nested; }
      v.reset();
    }
    EXPECT_LE(thread_kept_bytes(), kChunkBytes);  // the current chunk only
    v = hv::json::parse(text);
    ASSERT_TRUE(v);
    v.reset();
    EXPECT_EQ(thread_kept_bytes(), kKeptPerThread);
  }).join();
}

TEST(BlockCache, TreesOutliveTheThreadThatBuiltThem) {
  const std::string text = records(1u << 20);
  const std::size_t before = mapped_bytes();
  std::optional<hv::json::Value> tree;
  std::thread([&] { tree = hv::json::parse(text); }).join();
  ASSERT_TRUE(tree);
  // Every block is still readable after its thread exited.
  const hv::json::Array& rows = tree->array_items();
  ASSERT_GT(rows.size(), 1000u);
  EXPECT_EQ(rows.back().find("tags")->array_items()[1].text(), "y");
  hv::json::Value copy = *tree;  // a copy made here, freed on another thread
  std::thread([&] {
    tree.reset();
    copy = hv::json::Value();
  }).join();
  EXPECT_LE(mapped_bytes(), before + kKeptPerThread);
}

// Whether any page of p[0, bytes) is still mapped.
bool any_page_mapped(const void* p, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(bytes / page + 1);
  const auto at = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  for (std::uintptr_t q = at; q < reinterpret_cast<std::uintptr_t>(p) + bytes; q += page)
    if (mincore(reinterpret_cast<void*>(q), page, resident.data()) == 0) return true;
  return false;
}

// A long string's block is cut down to its text: in place while it stays
// mapped (the pages past it go back), moved when it falls below the mapping
// size, either way with its bytes, and freed at its new size.
TEST(BlockCache, ShrinkKeepsTheBytesAndGivesBackThePagesPastThem) {
  constexpr std::size_t kMap = hv::huge_pages::kMapFrom;
  struct Case {
    std::size_t bytes, fewer;
  };
  for (const Case c : {Case{3 * kMap + 17, 2 * kMap + 5}, Case{3 * kMap, kMap}, Case{3 * kMap, kMap - 1},
                       Case{kMap + 1, 100000}, Case{kMap - 1, kMap - 2}, Case{300000, 70000}}) {
    auto* p = static_cast<unsigned char*>(hv::json::detail::cached_alloc(c.bytes));
    for (std::size_t i = 0; i < c.bytes; ++i) p[i] = static_cast<unsigned char>(i * 131 + i / 4099);
    auto* q = static_cast<unsigned char*>(hv::json::detail::cached_shrink(p, c.bytes, c.fewer));
    for (std::size_t i = 0; i < c.fewer; ++i)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 131 + i / 4099)) << c.bytes << " " << c.fewer << " " << i;
    if (HV_ARRAYS_MAPPED && c.fewer >= kMap) {
      EXPECT_EQ(q, p);
      // A mapping ends at the page after its last byte.
      const auto rounded = [](std::size_t n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return (n + page - 1) / page * page;
      };
      EXPECT_FALSE(any_page_mapped(q + rounded(c.fewer), rounded(c.bytes) - rounded(c.fewer))) << c.bytes;
    }
    std::memset(q, 0, c.fewer);  // all of it is writable
    hv::json::detail::cached_free(q, c.fewer);
    if (HV_ARRAYS_MAPPED && c.fewer >= kMap) {
      EXPECT_FALSE(any_page_mapped(q, c.fewer));
    }
  }
}

}  // namespace
