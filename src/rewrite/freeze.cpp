/*
 * Holds three concurrent tables keyed by the first 64 bits of a content digest: frozen results
 * shared as immutable shared pointers, and two sets that answer true only the first time an id is
 * inserted. Each table has its own shared mutex: lookups and sizes take it shared, and inserts and
 * emptying take it exclusively. bound() clears a table whole once it reaches its limit, and
 * displaced values are destroyed only after the lock is released.
 */
#include "rewrite/freeze.h"

#include <mutex>
#include <random>

namespace hv {
namespace {

std::uint64_t random_seed() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Swaps the table out under its write lock when it has reached the limit;
// the old entries are released after the lock is.
template <class Table>
void empty_at(std::shared_mutex& mu, Table& table, std::uint64_t limit) {
  // The empty table reuses the hash function, so the table keeps its seed after the swap.
  Table old(0, table.hash_function());
  {
    std::unique_lock lock(mu);
    // The size is checked under the lock, so concurrent callers do not empty twice; a limit of 0
    // always empties.
    if (table.size() < limit) return;
    table.swap(old);
  }
}

template <class Table>
std::size_t size_of(std::shared_mutex& mu, const Table& table) {
  std::shared_lock lock(mu);
  return table.size();
}

}  // namespace

std::uint64_t ContentKey::id() const noexcept {
  std::uint64_t id = 0;
  // Big-endian over the first 8 digest bytes: bytes 01 02 … give 0x0102….
  for (std::size_t i = 0; i < 8; ++i) id = (id << 8) | digest[i];
  return id;
}

std::string ContentKey::hex() const {
  std::string out;
  digest::append_hex(digest, out);
  // The first 16 hex digits cover the same 8 bytes that id() reads.
  out.resize(16);
  return out;
}

ContentKey content_key(std::string_view text) noexcept { return ContentKey{digest::of(text)}; }

std::size_t FreezeState::SeededHash::operator()(std::uint64_t id) const noexcept {
  // The 64-bit finaliser of MurmurHash3 over the seeded id: every bit of the
  // seed reaches every bit of the bucket index.
  std::uint64_t x = id ^ seed;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// Each table draws its own seed, so bucket placement differs between tables and between runs.
FreezeState::FreezeState(std::uint32_t min_age, bool cache_guard)
    : frozen_(0, SeededHash{random_seed()}),
      booked_(0, SeededHash{random_seed()}),
      kept_(0, SeededHash{random_seed()}),
      min_age_(min_age),
      cache_guard_(cache_guard) {}

void FreezeState::bound(std::uint64_t max_frozen, std::uint64_t max_keys) {
  empty_at(frozen_mu_, frozen_, max_frozen);
  empty_at(booked_mu_, booked_, max_keys);
  empty_at(kept_mu_, kept_, max_keys);
}

std::shared_ptr<const Frozen> FreezeState::find(const ContentKey& key) const {
  std::shared_lock lock(frozen_mu_);
  const auto it = frozen_.find(key.id());
  return it == frozen_.end() ? nullptr : it->second;
}

void FreezeState::store(const ContentKey& key, Frozen frozen) {
  frozen.digest = key.digest;
  auto handle = std::make_shared<const Frozen>(std::move(frozen));
  std::shared_ptr<const Frozen> old;
  std::unique_lock lock(frozen_mu_);
  auto& slot = frozen_[key.id()];
  // old is declared before the lock, so it is destroyed after the lock is released, and a reader
  // still holding the previous entry keeps it alive.
  old.swap(slot);  // released after the lock
  slot = std::move(handle);
}

bool FreezeState::book_once(const ContentKey& key) {
  std::unique_lock lock(booked_mu_);
  // Returns true only for the first insert of an id since the last emptying by bound().
  return booked_.insert(key.id()).second;
}

bool FreezeState::keep_once(const ContentKey& key) {
  std::unique_lock lock(kept_mu_);
  return kept_.insert(key.id()).second;
}

std::size_t FreezeState::frozen_size() const { return size_of(frozen_mu_, frozen_); }
std::size_t FreezeState::booked_size() const { return size_of(booked_mu_, booked_); }
std::size_t FreezeState::kept_size() const { return size_of(kept_mu_, kept_); }

}  // namespace hv
