// The content-addressed offload store: keeps the full text of a block that
// the engine replaces by a stub, keyed by the marker of its canonical text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
class OffloadStore {
 public:
  virtual ~OffloadStore() = default;
  // Stores the text and returns its stub and marker, or why it did not.
  virtual OffloadResult offload(std::string_view text) const = 0;
  // Gives what offload(block.text()) gives; a store that reads the
  // canonical text or the value of what it stores takes them from the block.
  virtual OffloadResult offload_block(const offload::Block& block) const { return offload(block.text()); }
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
// last write or directory lookup (a sliding expiry).
class Store final : public OffloadStore {
 public:
  static constexpr Ttl default_ttl{86400, 0};

  // A memory-only store.
  Store() noexcept = default;
  // A store over a directory, created with its missing parents (mode 0777
  // before the umask); a failed creation is ignored, so every offload of
  // such a store then fails.
  static std::shared_ptr<Store> persistent(std::string dir, Ttl ttl);

  OffloadResult offload(std::string_view text) const override;
  OffloadResult offload_block(const offload::Block& block) const override;
  std::optional<std::string> resolve(std::string_view marker) const override;
  bool covers(std::string_view marker, std::string_view content) const override;
  std::optional<StubLength> prospective_stub_len(std::string_view text) const override;

 private:
  // Writes the blob of an id and reads it back; returns whether the blob
  // then holds the content (the text, or the same content that another
  // offload wrote at the same moment).
  bool write_blob(std::string_view id, std::string_view text) const;
  std::optional<std::string> lookup(std::string_view marker) const;

  std::optional<std::string> dir_;
  Ttl ttl_ = default_ttl;
  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, std::string> texts_;
};

// Hands texts to the host through two closures and keeps nothing itself.
class CallbackStore final : public OffloadStore {
 public:
  // put(marker id, content) returns whether the host stored the content.
  using Put = std::function<bool(std::string_view id, std::string_view content)>;
  // get(marker id) returns the host's text for the id, or nothing.
  using Get = std::function<std::optional<std::string>(std::string_view id)>;

  CallbackStore(Put put, Get get) : put_(std::move(put)), get_(std::move(get)) {}

  OffloadResult offload(std::string_view text) const override;
  OffloadResult offload_block(const offload::Block& block) const override;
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
