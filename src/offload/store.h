// The content-addressed offload store: keeps the full text of a block that
// the engine replaces by a stub, keyed by the marker of its canonical text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
  // Returns the text stored under a marker, or nothing.
  virtual std::optional<std::string> resolve(std::string_view marker) const = 0;
  // Returns whether the text stored under the marker is the content.
  virtual bool covers(std::string_view marker, std::string_view content) const = 0;
  // Returns the stub and canonical lengths an offload would have, or nothing
  // below the offload floor.
  virtual std::optional<StubLength> prospective_stub_len(std::string_view text) const = 0;
};

using StoreHandle = std::shared_ptr<const OffloadStore>;

}  // namespace hv
