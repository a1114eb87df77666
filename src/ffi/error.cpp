/*
 * Writes the error object through ResultWriter, so the message gets compact string escapes.
 */
#include "ffi/error.h"

#include "ffi/result.h"

namespace hv::ffi {

std::string error(std::string_view message) {
  ResultWriter o;
  o.string("kind", "error").string("error", message);
  return std::move(o).finish();
}

}  // namespace hv::ffi
