#include "offload/store.h"

#include <mutex>
#include <vector>

#include "core/clmh.h"
#include "json/atom.h"
#include "json/reader.h"
#include "offload/block.h"
#include "offload/marker.h"
#include "offload/preview.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace hv {
namespace {

// Temporary names a directory write tries before it gives up.
constexpr int kTempNameTries = 16;

// Marker id of a block whose canonical text reaches the offload floor.
std::optional<std::string> keyed(const offload::Block& block) {
  const std::string_view canonical = block.canonical();
  if (canonical.size() < offload_floor) return std::nullopt;
  return offload::hash(canonical).substr(0, offload::marker_id_len);
}

// Whether a text's canonical text hashes to a marker id: the text is the
// content that the id names.
bool holds_id(std::string_view text, std::string_view id) {
  return offload::hash(offload::canonical_of(text)).compare(0, offload::marker_id_len, id) == 0;
}

// The marker id within a marker that prospective gave.
std::string_view id_of(std::string_view marker) {
  return marker.substr(offload::marker_open.size(), offload::marker_id_len);
}

std::optional<StubLength> stub_length(std::string_view text) {
  const offload::Block block(text);
  const std::size_t canonical = block.canonical().size();
  if (canonical < offload_floor) return std::nullopt;
  return StubLength{offload::preview(block).size() + 1 + offload::marker_len, canonical};
}

// Multiset hash of a text's atoms; no atoms for a text that is not JSON.
Clmh clmh_of_text(std::string_view text) {
  const auto v = json::parse(text);
  if (!v) return Clmh{};
  std::vector<Atom> atoms;
  atom::walk(*v, atoms);
  return Clmh::of(atoms);
}

// Whether a stored text is the content: byte equality for text, the atom
// multiset for JSON (so formatting and key order do not matter).
bool stored_covers(const std::optional<std::string>& stored, std::string_view content) {
  if (!stored) return false;
  // Equal bytes hold equal atoms; the engine checks the very text it stored.
  if (*stored == content) return true;
  const auto v = json::parse(content);
  if (!v) return *stored == content;
  std::vector<Atom> atoms;
  atom::walk(*v, atoms);
  return Clmh::of(atoms) == clmh_of_text(*stored);
}

}  // namespace

bool offload::detail::fresh(fs::FileTime then, fs::FileTime now, Ttl ttl) noexcept {
  if (then.sec > now.sec || (then.sec == now.sec && then.nsec > now.nsec)) return true;
  std::int64_t sec = now.sec - then.sec;
  std::int64_t nsec = static_cast<std::int64_t>(now.nsec) - static_cast<std::int64_t>(then.nsec);
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  const auto age_sec = static_cast<std::uint64_t>(sec);
  if (age_sec != ttl.sec) return age_sec < ttl.sec;
  return static_cast<std::uint64_t>(nsec) <= ttl.nsec;
}

std::shared_ptr<Store> Store::persistent(std::string dir, Ttl ttl) {
  (void)fs::create_dir_all(dir, 0777);
  auto store = std::make_shared<Store>();
  store->dir_ = std::move(dir);
  store->ttl_ = ttl;
  return store;
}

std::optional<std::string> Store::lookup(std::string_view marker) const {
  std::shared_lock lock(mu_);
  const auto it = texts_.find(std::string(marker));
  if (it == texts_.end()) return std::nullopt;
  return it->second.text;
}

bool Store::write_blob(std::string_view id, const offload::Block& block) const {
  const std::string_view text = block.text();
  const std::string blob = fs::join(*dir_, std::string(id) + ".blob");
  // Temporary names are predictable, and anyone who may write the directory
  // may have put a file or a link there: each is created anew, never opened
  // or followed, and a name that is taken passes to the next number.
  std::string tmp;
  fs::File file;
  for (int tries = 0; tries < kTempNameTries && !file.is_open(); ++tries) {
    tmp = blob + "." + std::to_string(offload::write_atomic::SEQ.fetch_add(1)) + ".tmp";
    bool taken = false;
    file = fs::create_new(tmp, 0666, &taken);
    if (!file.is_open() && !taken) return false;
  }
  if (!file.is_open()) return false;
  const bool written = file.write_all(text) && file.sync();
  file.close();
  // A temporary file that does not become the blob goes, whatever failed:
  // on a full disk a partial one would keep the space taken.
  if (!written || !fs::rename(tmp, blob)) {
    (void)fs::remove(tmp);
    return false;
  }
  // Another offload of the same content (other white space, or another
  // store over this directory) may have renamed its blob over ours since:
  // that blob has the same canonical text, so the content is stored.
  // Nothing is deleted here: whatever lies at the blob path may be another
  // call's valid blob, whose stub names it.
  const auto back = fs::read_text(blob);
  return back && (*back == text || offload::canonical_of(*back) == block.canonical());
}

OffloadResult OffloadStore::offload(std::string_view text) const { return offload_block(offload::Block(text)); }

OffloadResult OffloadStore::offload_block(const offload::Block& block) const {
  std::optional<Offloaded> planned = prospective(block);
  if (!planned) return OffloadFailure::below_floor;
  if (!put(block, planned->marker)) return OffloadFailure::store_failed;
  return std::move(*planned);
}

std::optional<Offloaded> OffloadStore::prospective(const offload::Block& block) const {
  const std::optional<std::string> id = keyed(block);
  if (!id) return std::nullopt;
  std::string marker = offload::marker_for(*id);
  std::string stub = offload::preview(block);
  stub.push_back('\n');
  stub.append(marker);
  return Offloaded{std::move(stub), std::move(marker)};
}

bool Store::put(const offload::Block& block, std::string_view marker) const {
  const std::string_view text = block.text();
  // Memory takes the text only once it is stored, so a failed offload
  // leaves it as it was: a text there under the same marker is another
  // call's, whose stub names it.
  if (dir_ && !write_blob(id_of(marker), block)) return false;
  remember(marker, text);
  return true;
}

void Store::remember(std::string_view marker, std::string_view text) const {
  // The copy is made before the lock is taken, and not at all for a text
  // that a store with a directory does not keep.
  const bool keep = !dir_ || text.size() <= memory_bound;
  std::string copy = keep ? std::string(text) : std::string();
  std::string key(marker);
  std::unique_lock lock(mu_);
  if (!dir_) {
    texts_.insert_or_assign(std::move(key), Kept{std::move(copy), {}});
    return;
  }
  // The blob holds the text: memory keeps only the latest texts, up to the
  // bound, and never one larger than the bound.
  if (const auto it = texts_.find(key); it != texts_.end()) {
    kept_bytes_ -= it->second.text.size();
    ages_.erase(it->second.age);
    texts_.erase(it);
  }
  if (!keep) return;
  kept_bytes_ += copy.size();
  const auto at = texts_.emplace(std::move(key), Kept{std::move(copy), {}}).first;
  at->second.age = ages_.insert(ages_.end(), &at->first);
  while (kept_bytes_ > memory_bound) {
    const auto oldest = texts_.find(*ages_.front());
    kept_bytes_ -= oldest->second.text.size();
    ages_.pop_front();
    texts_.erase(oldest);
  }
}

std::pair<std::size_t, std::size_t> Store::memory_use() const {
  std::shared_lock lock(mu_);
  std::size_t bytes = 0;
  for (const auto& [marker, kept] : texts_) bytes += kept.text.size();
  return {texts_.size(), bytes};
}

std::optional<std::string> Store::resolve(std::string_view marker) const {
  if (auto hit = lookup(marker)) return hit;
  if (!dir_) return std::nullopt;
  if (marker.size() != offload::marker_len || !marker.starts_with(offload::marker_open) ||
      !marker.ends_with(offload::marker_close))
    return std::nullopt;
  const auto id = offload::embedded_marker_id(marker);
  if (!id) return std::nullopt;
  const std::string blob = fs::join(*dir_, std::string(*id) + ".blob");
  const auto mtime = fs::modified(blob);
  if (!mtime || !offload::detail::fresh(*mtime, clock::now(), ttl_)) {
    (void)fs::remove(blob);
    return std::nullopt;
  }
  auto content = fs::read_text(blob);
  if (!content) return std::nullopt;
  if (!holds_id(*content, *id)) return std::nullopt;
  (void)fs::touch_modified(blob);
  return content;
}

bool Store::covers(std::string_view marker, std::string_view content) const {
  {
    // A text kept in memory is compared where it is kept: the usual case,
    // the very text just stored, costs no copy of it.
    std::shared_lock lock(mu_);
    const auto it = texts_.find(std::string(marker));
    if (it != texts_.end() && it->second.text == content) return true;
  }
  return stored_covers(resolve(marker), content);
}

std::optional<StubLength> Store::prospective_stub_len(std::string_view text) const { return stub_length(text); }

bool CallbackStore::put(const offload::Block& block, std::string_view marker) const {
  const std::string_view text = block.text();
  const std::string_view id = id_of(marker);
  if (!put_(id, text)) return false;
  const auto back = get_(id);
  return back && *back == text;
}

std::optional<std::string> CallbackStore::resolve(std::string_view marker) const {
  if (marker.size() < offload::marker_open.size() + offload::marker_close.size() ||
      !marker.starts_with(offload::marker_open) || !marker.ends_with(offload::marker_close))
    return std::nullopt;
  return get_(marker.substr(offload::marker_open.size(),
                            marker.size() - offload::marker_open.size() - offload::marker_close.size()));
}

bool CallbackStore::covers(std::string_view marker, std::string_view content) const {
  return stored_covers(resolve(marker), content);
}

std::optional<StubLength> CallbackStore::prospective_stub_len(std::string_view text) const {
  return stub_length(text);
}

}  // namespace hv
