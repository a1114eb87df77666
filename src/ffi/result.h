// The JSON results of the C interface, written member by member straight
// into the result text: byte for byte what the compact writer makes of the
// same object, without building a JSON value that would copy a wire or a
// request once more. One writer makes one result, on one thread.
// finish() hands the text to the caller, deliver() to the host as the C
// interface's result buffer; values written are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffi/buffer.h"
#include "json/value.h"

namespace hv::ffi {

class ResultWriter {
 public:
  // Opens the result object.
  ResultWriter() : closers_("}") { out_.push_back('{'); }

  // Reserves room for the whole result, when its size is known ahead.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // Each appends one member to the innermost open object: a string, an
  // unsigned decimal number or a JSON value in compact form.
  ResultWriter& string(std::string_view key, std::string_view text);
  ResultWriter& number(std::string_view key, std::uint64_t n);
  ResultWriter& value(std::string_view key, const json::Value& v);

  // Opens an object or an array member; close() ends the innermost one.
  ResultWriter& object(std::string_view key);
  ResultWriter& array(std::string_view key);
  // Appends a string to the innermost open array.
  ResultWriter& element(std::string_view text);
  ResultWriter& close();

  // Closes whatever is still open and returns the text.
  [[nodiscard]] std::string finish() &&;
  // Closes whatever is still open and hands the text over as ffi::deliver
  // does, without copying it.
  [[nodiscard]] std::uint8_t* deliver(std::size_t* out_len) &&;

 private:
  // Appends the comma before every member or element but the first.
  void separate();
  void key(std::string_view key);
  void close_all();

  ResultBuffer out_;
  std::string closers_;  // what closes each open object or array, innermost last
};

}  // namespace hv::ffi
