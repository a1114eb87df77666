#include "json/block_cache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/check.h"
#include "platform/huge_pages.h"

namespace hv::json::detail {
namespace {

// Blocks of huge_pages::kMapFrom bytes and more (the decoded text of a long
// string) are mapped on their own: from the thread's heap, glibc would keep
// them after the call.
bool mapped(std::size_t bytes) noexcept { return HV_ARRAYS_MAPPED && bytes >= huge_pages::kMapFrom; }

void* large_alloc(std::size_t bytes) {
  if (mapped(bytes)) return huge_pages::map(bytes);
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void large_free(void* p, std::size_t bytes) noexcept {
  if (mapped(bytes))
    huge_pages::unmap(p, bytes);
  else
    std::free(p);
}

}  // namespace

void* cached_shrink(void* p, std::size_t bytes, std::size_t fewer) {
  HV_DCHECK(fewer <= bytes && fewer > kLargeBlock);
  if (mapped(fewer)) {
    huge_pages::shrink(p, bytes, fewer);
    return p;
  }
  if (!mapped(bytes)) {
    void* shrunk = std::realloc(p, fewer);
    return shrunk ? shrunk : p;
  }
  void* q = large_alloc(fewer);
  std::memcpy(q, p, fewer);
  huge_pages::unmap(p, bytes);
  return q;
}

// AddressSanitizer sees only malloc and free: under it every block goes there.
#if !HV_BLOCKS_FROM_CHUNKS

void* cached_alloc(std::size_t bytes) { return large_alloc(bytes); }
void cached_free(void* p, std::size_t bytes) noexcept { large_free(p, bytes); }
SparesOff::SparesOff() noexcept : was_(false) {}
SparesOff::~SparesOff() = default;
std::size_t thread_kept_bytes() noexcept { return 0; }
std::size_t mapped_bytes() noexcept { return 0; }

#else

namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kSpareChunks = kKeptPerThread / kChunkBytes - 1;

// A chunk begins with its header; blocks follow. `live` counts blocks not
// yet freed, plus kOpen while the owning thread may still carve from the
// chunk, so the count reaches zero only after the owner has moved on and the
// last block came back: whichever thread brings it there retires the chunk.
constexpr std::int64_t kOpen = std::int64_t(1) << 62;
struct alignas(64) ChunkHeader {
  std::atomic<std::int64_t> live;
  ChunkHeader* next_spare;
};
constexpr std::size_t kHeaderBytes = sizeof(ChunkHeader);

std::atomic<std::size_t> g_mapped{0};

ChunkHeader* chunk_of(const void* p) noexcept {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkBytes - 1));
}

// Maps one chunk aligned to its size, so a block finds its header by
// masking its address; huge_pages::map also asks for transparent huge pages:
// a tree of tens of megabytes then costs a few dozen page faults, not
// thousands.
static_assert(kChunkBytes == huge_pages::kMapFrom);
ChunkHeader* map_chunk() {
  void* chunk = huge_pages::map(kChunkBytes);
  g_mapped.fetch_add(kChunkBytes, std::memory_order_relaxed);
  return new (chunk) ChunkHeader{};
}

void unmap_chunk(ChunkHeader* c) noexcept {
  huge_pages::unmap(c, kChunkBytes);
  g_mapped.fetch_sub(kChunkBytes, std::memory_order_relaxed);
}

// Plain data, so it stays usable after the reaper below has run.
struct ThreadChunks {
  char* next;     // where the next block of the current chunk starts
  char* end;      // end of the current chunk
  ChunkHeader* current;
  std::int64_t handed;  // blocks carved from the current chunk
  ChunkHeader* spares;  // dead chunks kept for reuse, linked
  std::size_t spare_count;
  bool dead;            // thread teardown has begun
  bool no_spares;       // a SparesOff is alive
};

thread_local ThreadChunks t_chunks{};

struct Reaper {
  void arm() noexcept {}
  ~Reaper();
};

thread_local Reaper t_reaper;

// Takes a chunk that no block uses any more: kept as a spare of the calling
// thread while it has room, else returned to the system.
void retire(ChunkHeader* c) noexcept {
  ThreadChunks& t = t_chunks;
  if (!t.dead && !t.no_spares && t.spare_count < kSpareChunks) {
    t_reaper.arm();  // first use registers the reaper, which frees the spares
    c->next_spare = t.spares;
    t.spares = c;
    ++t.spare_count;
    return;
  }
  unmap_chunk(c);
}

// Gives up carving from the current chunk.
void seal(ThreadChunks& t) noexcept {
  ChunkHeader* c = t.current;
  t.current = nullptr;
  t.next = t.end = nullptr;
  const std::int64_t drop = kOpen - t.handed;
  if (c->live.fetch_sub(drop, std::memory_order_acq_rel) == drop) retire(c);
}

Reaper::~Reaper() {
  ThreadChunks& t = t_chunks;
  t.dead = true;
  if (t.current) seal(t);
  while (ChunkHeader* c = t.spares) {
    t.spares = c->next_spare;
    unmap_chunk(c);
  }
  t.spare_count = 0;
}

// Starts a new chunk for the calling thread and carves `size` bytes from it.
void* alloc_slow(std::size_t size) {
  ThreadChunks& t = t_chunks;
  if (t.current) {
    // Every block of the current chunk already came back: carve it anew.
    if (t.current->live.load(std::memory_order_acquire) == kOpen - t.handed) {
      t.next = reinterpret_cast<char*>(t.current) + kHeaderBytes;
      t.handed = 1;
      t.current->live.store(kOpen, std::memory_order_relaxed);
      char* p = t.next;
      t.next += size;
      return p;
    }
    seal(t);
  }
  ChunkHeader* c = t.spares;
  if (c) {
    t.spares = c->next_spare;
    --t.spare_count;
  } else {
    c = map_chunk();
  }
  c->live.store(kOpen, std::memory_order_relaxed);
  char* p = reinterpret_cast<char*>(c) + kHeaderBytes;
  if (t.dead) {
    // Blocks wanted during thread teardown get a chunk each, sealed at once.
    c->live.fetch_sub(kOpen - 1, std::memory_order_acq_rel);
    return p;
  }
  t_reaper.arm();
  t.current = c;
  t.handed = 1;
  t.next = p + size;
  t.end = reinterpret_cast<char*>(c) + kChunkBytes;
  return p;
}

}  // namespace

void* cached_alloc(std::size_t bytes) {
  if (bytes > kLargeBlock) return large_alloc(bytes);
  const std::size_t size = bytes ? (bytes + kAlign - 1) & ~(kAlign - 1) : kAlign;
  ThreadChunks& t = t_chunks;
  if (static_cast<std::size_t>(t.end - t.next) < size) return alloc_slow(size);
  char* p = t.next;
  t.next += size;
  ++t.handed;
  return p;
}

void cached_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes > kLargeBlock) {
    large_free(p, bytes);
    return;
  }
  ChunkHeader* c = chunk_of(p);
  if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) retire(c);
}

SparesOff::SparesOff() noexcept : was_(t_chunks.no_spares) { t_chunks.no_spares = true; }
SparesOff::~SparesOff() { t_chunks.no_spares = was_; }

std::size_t thread_kept_bytes() noexcept {
  const ThreadChunks& t = t_chunks;
  return ((t.current ? 1 : 0) + t.spare_count) * kChunkBytes;
}

std::size_t mapped_bytes() noexcept { return g_mapped.load(std::memory_order_relaxed); }

#endif

}  // namespace hv::json::detail
