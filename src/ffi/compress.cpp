#include "ffi/compress.h"

#include "engine/certificate.h"
#include "ffi/error.h"
#include "ffi/result.h"

namespace hv::ffi {

Optimizer optimizer() { return optimizer(std::make_shared<Store>()); }

Optimizer optimizer(StoreHandle store) {
  // A counter over the process-wide tokenizer holds nothing else: every
  // engine of the process shares one.
  static const CounterHandle cl100k = std::make_shared<const Tiktoken>();
  return Optimizer::make_default(cl100k, std::move(store));
}

std::uint8_t* compress(const json::Value& input, std::size_t* out_len) {
  const json::Value* block = input.find("block");
  if (!block || !block->is_string()) return deliver(error(kMissingBlock), out_len);
  const std::string_view text = block->text();

  Optimizer engine = optimizer();
  if (const json::Value* model = input.find("model"); model && model->is_string()) engine.set_model(model->text());
  CallContext call(engine, text);
  // The engine's store is this call's own and goes with it: an offload is
  // decided and reported all the same, but the block is not copied into a
  // store that nothing reads.
  call.check_offloads([](std::string_view) { return false; });
  const Outcome outcome = engine.compress_block(text, call);
  const std::size_t in = call.count(text);

  ResultWriter o;
  if (const auto* c = outcome.compressed()) {
    const std::size_t out = call.count(c->wire);
    o.reserve(c->wire.size() + c->wire.size() / 8 + 320);
    o.string("kind", "compressed")
        .string("transform", c->transform)
        .string("wire", c->wire)
        .number("input_bytes", text.size())
        .number("wire_bytes", c->wire.size())
        .number("input_tokens", in)
        .number("output_tokens", out)
        .number("tokens_saved", in > out ? in - out : 0)
        .object("certificate")
        .string("hash", engine.certify(text, call))
        .close();
  } else if (const auto* off = outcome.offloaded()) {
    const std::size_t out = call.count(off->stub);
    o.string("kind", "offloaded")
        .string("stub", off->stub)
        .string("marker", off->marker)
        .number("input_bytes", text.size())
        .number("input_tokens", in)
        .number("output_tokens", out)
        .number("tokens_saved", in > out ? in - out : 0);
  } else {
    o.string("kind", "verbatim").number("input_bytes", text.size()).number("input_tokens", in).number("tokens_saved", 0);
  }
  return std::move(o).deliver(out_len);
}

}  // namespace hv::ffi
