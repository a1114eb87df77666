// What the engine decides for one block (Outcome), and why it keeps a block
// verbatim (KeepReason). An Outcome owns its texts; its transform ids are
// static texts.
// Any number of threads may read one outcome at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/admit.h"
#include "engine/pricing.h"

namespace hv {

// Why a block was kept verbatim: one alternative per reason code, in code
// order. A refusal by admission says which test refused which transform; a
// missing saving says why (NoSaving).
struct KeepReason {
  enum class Code : std::uint8_t {
    none = 0,            // nothing was refused, or a refusal was superseded
    refused = 1,         // admission refused a candidate
    no_saving = 2,       // the replacement saves nothing
    detector = 3,        // the detector gate vetoed, or the store did not cover the content
    duplicate_keys = 4,  // the JSON repeats a key inside an object
  };
  struct None {
    friend bool operator==(None, None) = default;
  };
  struct Refused {
    admit::Refusal test;
    std::string_view transform;  // the refused candidate's static transform id
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Detector {
    friend bool operator==(Detector, Detector) = default;
  };
  struct DuplicateKeys {
    friend bool operator==(DuplicateKeys, DuplicateKeys) = default;
  };

  std::variant<None, Refused, NoSaving, Detector, DuplicateKeys> why;

  [[nodiscard]] Code code() const noexcept { return static_cast<Code>(why.index()); }
  friend bool operator==(const KeepReason&, const KeepReason&) = default;
};

// The fate of one block.
struct Outcome {
  struct Compressed {
    std::string wire;
    std::string_view transform;  // a static transform id
    Admission admission;
    double saving_usd;
  };
  struct Offloaded {
    std::string stub;
    std::string marker;
    double saving_usd;
    // False when the caller's offload check (CallContext::check_offloads)
    // declined the offload: the outcome is what it would be, but the store
    // holds nothing for it.
    bool stored = true;
  };
  struct Verbatim {
    KeepReason reason;
  };

  std::variant<Compressed, Offloaded, Verbatim> value;

  const Compressed* compressed() const noexcept { return std::get_if<Compressed>(&value); }
  const Offloaded* offloaded() const noexcept { return std::get_if<Offloaded>(&value); }
  const Verbatim* verbatim() const noexcept { return std::get_if<Verbatim>(&value); }
};

}  // namespace hv
