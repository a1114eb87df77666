/*
 * halvorn.h: the C interface of libhalvorn.
 *
 * halvorn cuts the token cost of the tool outputs an AI agent sends to a
 * language-model provider. It compresses blocks of tool output losslessly and
 * verifies any wire it wrote against a BLAKE3 certificate of the original.
 *
 * Conventions (they hold for every function below):
 *
 *  - Text in: a pointer to UTF-8 bytes and a byte count. No terminating zero
 *    is needed; the library reads exactly that many bytes during the call and
 *    keeps no reference to them afterwards. Every text input must be one JSON
 *    value (whitespace around it is allowed, nothing else after it).
 *
 *  - Text out: every working call returns a new buffer holding the compact
 *    JSON text of its result object, allocated by the library and sized to
 *    exactly that text: no spare capacity and NO terminating zero byte. The
 *    length is written through the optional out_len pointer; pass NULL when
 *    you do not need it (but you need it to free the buffer). The buffer
 *    belongs to you until you return it with hv_free(buffer, length).
 *    A working call never returns NULL.
 *
 *  - Failure: a call that cannot do its work returns an error object,
 *        {"kind":"error","error":"<message>"}
 *    in an ordinary result buffer. The messages are fixed, byte for byte:
 *        "input is not valid JSON"              (a NULL input counts as this)
 *        "missing string fields: wire, hash"    (hv_verify)
 *    Nothing else is an error: a wire that does not verify is an ordinary
 *    result.
 *
 *  - No exception, longjmp or other unwinding ever crosses this interface.
 *    An allocation failure or a broken internal invariant ends the process.
 *
 *  - Threads: the library starts no threads. Every function runs on the
 *    calling thread and may be called from any number of threads at once.
 *
 *  - Memory kept between calls: each thread that has called the library
 *    keeps at most 8.5 MiB for its next call (6 MiB of JSON tree memory and
 *    a 2.5 MiB admission table) until the thread exits. The process keeps
 *    the tokenizer's tables (about 12 MB), built by the first call.
 *
 *  - Versioning: hv_abi_version() names the interface this header describes.
 */
#ifndef HALVORN_H
#define HALVORN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define HV_API __attribute__((visibility("default")))
#else
#define HV_API
#endif

/* No function of this interface throws; C++ callers may rely on it. */
#ifdef __cplusplus
#define HV_NOEXCEPT noexcept
#else
#define HV_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes. */
#define HV_ABI_VERSION 1u

/*
 * hv_abi_version: returns the version of the interface the loaded library
 * implements.
 *
 * Returns:   1 for this interface (HV_ABI_VERSION). A host that was built
 *            against this header should refuse a library that answers
 *            otherwise.
 * Ownership: nothing to release.
 * Threads:   safe from any thread.
 * Errors:    none.
 */
HV_API uint32_t hv_abi_version(void) HV_NOEXCEPT;

/*
 * hv_alloc: allocates a zero-filled buffer that the library can release.
 *
 * size: number of bytes; may be 0.
 *
 * Returns:   NULL when size is 0; otherwise a buffer of exactly size bytes,
 *            every byte 0, byte alignment.
 * Ownership: the caller owns the buffer and releases it with
 *            hv_free(buffer, size), passing the same size.
 * Threads:   safe from any thread.
 * Errors:    none reported. A size above PTRDIFF_MAX, or an allocation that
 *            fails, ends the process.
 */
HV_API uint8_t* hv_alloc(size_t size) HV_NOEXCEPT;

/*
 * hv_free: releases a buffer that the library returned.
 *
 * ptr: a buffer returned by hv_alloc or by a working call (hv_verify, ...)
 *      and not yet released; may be NULL.
 * len: its exact length: the size given to hv_alloc, or the length the call
 *      wrote through out_len.
 *
 * Returns:   nothing.
 * Ownership: the buffer is gone after the call.
 * Threads:   safe from any thread (for distinct buffers).
 * Notes:
 *   1. Does nothing when ptr is NULL or len is 0.
 *   2. Passing a buffer that did not come from this library, a buffer twice,
 *      or a wrong length is undefined behaviour.
 */
HV_API void hv_free(uint8_t* ptr, size_t len) HV_NOEXCEPT;

/*
 * hv_compress: compresses one block of tool output losslessly, without a
 * session.
 *
 * input:     JSON object {"block": <string>, "model": <string, optional>};
 *            other members are ignored. May be NULL (then treated as invalid
 *            JSON). "model" names the model that will read the block; it is
 *            used for pricing only when the library's rate table knows it
 *            (otherwise "claude-sonnet-4-5").
 * input_len: byte length of input.
 * out_len:   where to write the result's length; may be NULL.
 *
 * A block that is JSON is tried against the library's lossless JSON
 * encodings; any other text against its text encodings. A candidate must
 * decode back to exactly the block's content, cost fewer tokens under the
 * price model, and pass a check that it invents no path:line claim and
 * changes no keyed number. The cheapest wins. A block whose encoding would
 * still cost too much, or that no encoding helps, may instead be offloaded:
 * replaced by a short preview and a marker. Because the call has no session,
 * offloaded text is held only for the duration of the call.
 *
 * Returns one of these objects (keys in this order; numbers are unsigned
 * integers, token counts are cl100k_base tokens):
 *   {"kind":"compressed","transform":..,"wire":..,"input_bytes":..,
 *    "wire_bytes":..,"input_tokens":..,"output_tokens":..,"tokens_saved":..,
 *    "certificate":{"hash":<64 hex digits>}}
 *   {"kind":"offloaded","stub":..,"marker":..,"input_bytes":..,
 *    "input_tokens":..,"output_tokens":..,"tokens_saved":..}
 *   {"kind":"verbatim","input_bytes":..,"input_tokens":..,"tokens_saved":0}
 * or an error object.
 * Ownership: the result buffer belongs to the caller; release it with
 *            hv_free(result, *out_len).
 * Threads:   safe from any thread; calls share only the tokenizer, which the
 *            first call of the process builds.
 * Errors:    "input is not valid JSON" when input is NULL or not one JSON
 *            value; "missing string field: block" when the value is not an
 *            object or has no string "block".
 * Notes:
 *   1. hv_verify with the wire (or the stub) and the certificate's hash
 *      answers {"ok":true}.
 *   2. "tokens_saved" is input_tokens - output_tokens, or 0 when that would
 *      be negative.
 *   3. A JSON block that repeats a key inside an object is always verbatim.
 */
HV_API uint8_t* hv_compress(const uint8_t* input, size_t input_len, size_t* out_len) HV_NOEXCEPT;

/*
 * hv_verify: checks that a wire text still stands for the content a
 * certificate names.
 *
 * input:     JSON object {"wire": <string>, "hash": <string>}; other members
 *            are ignored. May be NULL (then treated as invalid JSON).
 * input_len: byte length of input.
 * out_len:   where to write the result's length; may be NULL.
 *
 * The certificate of a block is the 64-character lowercase hex BLAKE3 digest
 * of its canonical text: canonical JSON (compact, keys sorted by bytes,
 * numbers as written) when the block is JSON, otherwise its bytes unchanged.
 * A wire verifies when "hash" begins with the 16 digits of any offload
 * marker "<<hvload:" + 16 hex digits + ">>" that it carries (an offloaded
 * block's stub). Otherwise the wire is decoded by the first wire format of
 * the library that accepts it (or taken as it is when none does), brought
 * to canonical form and hashed, so content that merely quotes a marker still
 * verifies against its own certificate.
 *
 * Returns:   {"ok":true} or {"ok":false} (11 or 12 bytes), or an error object.
 * Ownership: the result buffer belongs to the caller; release it with
 *            hv_free(result, *out_len).
 * Threads:   safe from any thread.
 * Errors:    "input is not valid JSON" when input is NULL or not one JSON
 *            value; "missing string fields: wire, hash" when the value is not
 *            an object or lacks a string "wire" or a string "hash".
 * Notes:
 *   1. The comparison is exact: a hash in upper case, or of any length other
 *      than 64, never verifies a wire without a marker.
 *   2. Any whitespace or key-order variant of a JSON block verifies against
 *      the block's certificate.
 */
HV_API uint8_t* hv_verify(const uint8_t* input, size_t input_len, size_t* out_len) HV_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HALVORN_H */
