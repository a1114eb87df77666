// The content-addressed offload store: keeps the full text of a block that
// the engine replaces by a stub, keyed by the marker of its canonical text.
//
// Stubs, markers and resolved texts are the caller's copies; a store lives as
// long as its last StoreHandle. Any number of threads may call one store at
// once: Store locks its memory, CallbackStore calls the host concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "offload/block.h"
#include "platform/fs.h"

namespace hv {

// A successful offload: the stub that replaces the block (preview, "\n",
// marker) and the marker alone.
struct Offloaded {
  std::string stub;
  std::string marker;
};

// Why an offload did not happen.
enum class OffloadFailure : std::uint8_t {
  below_floor = 0,   // the canonical text is shorter than the offload floor
  store_failed = 1,  // the store, or its read-back, failed
};

using OffloadResult = std::variant<Offloaded, OffloadFailure>;

// Byte lengths an offload of a text would produce, without storing it.
struct StubLength {
  std::uint64_t stub;
  std::uint64_t canonical;
};

// Texts whose canonical text is shorter than this many bytes are never
// offloaded.
inline constexpr std::size_t offload_floor = 512;

// The store interface. Implementations are shared between threads through a
// StoreHandle; every operation is const and synchronises itself.
//
// An offload is two steps, so that a caller can decide on the stub before
// anything is stored: prospective gives the stub and marker, put stores the
// text under that marker. offload takes both at once.
class OffloadStore {
 public:
  virtual ~OffloadStore() = default;
  // Stores the text and returns its stub and marker, or why it did not.
  OffloadResult offload(std::string_view text) const;
  // The same for a block, whose canonical text and value are worked out once.
  OffloadResult offload_block(const offload::Block& block) const;
  // Returns the stub and marker an offload of the block would have, storing
  // nothing; nothing below the offload floor. The stores of the library
  // give the preview of the canonical text, "\n" and the marker.
  virtual std::optional<Offloaded> prospective(const offload::Block& block) const;
  // Stores the block's text under a marker that prospective gave for it;
  // returns whether the store holds the content now.
  virtual bool put(const offload::Block& block, std::string_view marker) const = 0;
  // Returns the text stored under a marker, or nothing.
  virtual std::optional<std::string> resolve(std::string_view marker) const = 0;
  // Returns whether the text stored under the marker is the content.
  virtual bool covers(std::string_view marker, std::string_view content) const = 0;
  // Returns the stub and canonical lengths an offload would have, or nothing
  // below the offload floor.
  virtual std::optional<StubLength> prospective_stub_len(std::string_view text) const = 0;
};

using StoreHandle = std::shared_ptr<const OffloadStore>;

// Lifetime of a blob file after its last write or directory lookup.
struct Ttl {
  std::uint64_t sec;
  std::uint32_t nsec;
};

// Keeps texts in memory and, with a directory, also in one blob file per
// marker id ("<id>.blob"), written through a synced temporary file and an
// atomic rename and read back before the offload counts (a read-back that
// finds the same content, written by a concurrent offload, counts too). A
// text enters the memory map only once it is stored, and a failed offload
// changes neither the map nor any blob. Blob files expire `ttl` after their
// last write or directory lookup (a sliding expiry); a blob is removed only
// by a lookup that finds it expired.
//
// Memory: a store without a directory keeps every text until it is
// released. One with a directory keeps at most memory_bound bytes of texts,
// dropping the oldest first (a text larger than that is not kept); resolve
// reads a text that memory no longer holds from its blob.
class Store final : public OffloadStore {
 public:
  static constexpr Ttl default_ttl{86400, 0};
  // Bytes of texts a store with a directory keeps in memory.
  static constexpr std::size_t memory_bound = std::size_t{4} << 20;

  // A memory-only store.
  Store() noexcept = default;
  // A store over a directory, created with its missing parents (mode 0777
  // before the umask); a failed creation is ignored, so every offload of
  // such a store then fails.
  static std::shared_ptr<Store> persistent(std::string dir, Ttl ttl);

  bool put(const offload::Block& block, std::string_view marker) const override;
  std::optional<std::string> resolve(std::string_view marker) const override;
  bool covers(std::string_view marker, std::string_view content) const override;
  std::optional<StubLength> prospective_stub_len(std::string_view text) const override;

  // Number and total bytes of the texts held in memory (tests).
  [[nodiscard]] std::pair<std::size_t, std::size_t> memory_use() const;

 private:
  // A text in memory and, in a store with a directory, its place in the
  // order of age.
  struct Kept {
    std::string text;
    std::list<const std::string*>::iterator age;
  };

  // Writes the blob of an id and reads it back; returns whether the blob
  // then holds the block's content (its text, or another text with the same
  // canonical text that another offload wrote at the same moment).
  bool write_blob(std::string_view id, const offload::Block& block) const;
  // Puts a stored text into memory under its marker, in place of any text
  // there, and drops the oldest texts beyond the bound.
  void remember(std::string_view marker, std::string_view text) const;
  std::optional<std::string> lookup(std::string_view marker) const;

  std::optional<std::string> dir_;
  Ttl ttl_ = default_ttl;
  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, Kept> texts_;
  // With a directory: the markers of texts_, oldest first, and their bytes.
  mutable std::list<const std::string*> ages_;
  mutable std::size_t kept_bytes_ = 0;
};

// Hands texts to the host through two closures and keeps nothing itself.
class CallbackStore final : public OffloadStore {
 public:
  // put(marker id, content) returns whether the host stored the content.
  using Put = std::function<bool(std::string_view id, std::string_view content)>;
  // get(marker id) returns the host's text for the id, or nothing.
  using Get = std::function<std::optional<std::string>(std::string_view id)>;

  CallbackStore(Put put, Get get) : put_(std::move(put)), get_(std::move(get)) {}

  bool put(const offload::Block& block, std::string_view marker) const override;
  std::optional<std::string> resolve(std::string_view marker) const override;
  bool covers(std::string_view marker, std::string_view content) const override;
  std::optional<StubLength> prospective_stub_len(std::string_view text) const override;

 private:
  Put put_;
  Get get_;
};

namespace offload::detail {
// Whether a blob last written at `then` is still fresh at `now`: its age is
// at most ttl (seconds first, then nanoseconds); a time in the future is
// fresh.
[[nodiscard]] bool fresh(fs::FileTime then, fs::FileTime now, Ttl ttl) noexcept;
}  // namespace offload::detail

namespace offload::write_atomic {
// Numbers the temporary files of directory writes, process-wide.
inline std::atomic<std::uint64_t> SEQ{0};
}  // namespace offload::write_atomic

}  // namespace hv
