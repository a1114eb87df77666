/*
 * Caches token counts and canonical JSON for one engine call. The block the context was made for
 * is recognised by address and length. Other texts of at least 256 bytes are keyed by the raw
 * bytes of their digest. count(), count_until_above() and learn() share counts_, so a count kept
 * by one serves the others.
 */
#include "engine/call_context.h"

#include "engine/optimizer.h"
#include "platform/digest.h"

namespace hv {

CallContext::CallContext(const Optimizer& engine)
    : inner_(engine.counter()), native_(engine.counter()->native()) {}

CallContext::CallContext(const Optimizer& engine, std::string_view block) : CallContext(engine) {
  block_ = block;
}

namespace {
// Texts below this size cost less to count than to look up, and are not kept.
constexpr std::size_t kept_from = 256;

std::string digest_key(std::string_view text) {
  const digest::Digest d = digest::of(text);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}
}  // namespace

std::size_t CallContext::count(std::string_view text) const {
  if (is_block(text)) {
    if (!block_count_) block_count_ = inner_->count(text);
    return *block_count_;
  }
  // A 100-byte text is counted again on each call, never hashed or kept.
  if (text.size() < kept_from) return inner_->count(text);
  std::string key = digest_key(text);
  if (const auto it = counts_.find(key); it != counts_.end()) return it->second;
  const std::size_t n = inner_->count(text);
  counts_.emplace(std::move(key), n);
  return n;
}

std::optional<std::size_t> CallContext::count_until_above(std::string_view text, std::size_t ceiling) const {
  const auto within = [ceiling](std::size_t n) -> std::optional<std::size_t> {
    if (n > ceiling) return std::nullopt;
    return n;
  };
  // The block is always counted whole, so that its exact count is kept for later calls.
  if (is_block(text)) return within(count(text));
  if (text.size() < kept_from) return inner_->count_until_above(text, ceiling);
  std::string key = digest_key(text);
  if (const auto it = counts_.find(key); it != counts_.end()) return within(it->second);
  const std::optional<std::size_t> n = inner_->count_until_above(text, ceiling);
  // No value means the text is past the ceiling and its exact count is unknown, so nothing is
  // kept.
  if (n) counts_.emplace(std::move(key), *n);
  return n;
}

void CallContext::learn(std::string_view text, std::size_t n) const {
  if (is_block(text)) {
    // The first count kept wins; emplace below likewise leaves an existing entry.
    if (!block_count_) block_count_ = n;
    return;
  }
  if (text.size() < kept_from) return;
  counts_.emplace(digest_key(text), n);
}

std::optional<std::string_view> CallContext::canonical_for(std::string_view block) const {
  const huge_pages::String* kept = nullptr;
  if (is_block(block)) {
    if (block_canonical_) kept = &*block_canonical_;
  } else if (!canonicals_.empty()) {
    const auto it = canonicals_.find(digest_key(block));
    if (it != canonicals_.end()) kept = &it->second;
  }
  if (!kept) return std::nullopt;
  // An empty kept text means the block is its own canonical JSON.
  return kept->empty() ? block : std::string_view(*kept);
}

void CallContext::keep_canonical(std::string_view block, huge_pages::String canonical) {
  if (is_block(block))
    block_canonical_ = std::move(canonical);
  else
    canonicals_.insert_or_assign(digest_key(block), std::move(canonical));
}

}  // namespace hv
