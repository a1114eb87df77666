/*
 * halvorn.h: the C interface of libhalvorn.
 *
 * halvorn cuts the token cost of the tool outputs an AI agent sends to a
 * language-model provider. It compresses blocks of tool output losslessly
 * (hv_compress), rewrites whole provider requests within a session so that
 * every later request of a conversation carries the same replacements and
 * the provider's prompt cache stays valid (hv_rewrite), and verifies any wire
 * it wrote against a BLAKE3 certificate of the original (hv_verify).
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
 *        "missing string field: block"          (hv_compress)
 *        "null session handle"                  (hv_rewrite)
 *        "missing string fields: wire, hash"    (hv_verify)
 *    Nothing else is an error: a wire that does not verify is an ordinary
 *    result.
 *
 *  - No exception, longjmp or other unwinding ever crosses this interface.
 *    An allocation failure or a broken internal invariant ends the process.
 *
 *  - Threads: the library starts no threads. Every function runs on the
 *    calling thread and may be called from any number of threads at once,
 *    also on one session, except hv_session_free, which must not overlap
 *    any other call on that session. Host callbacks run on the thread of the
 *    call that needs them.
 *
 *  - Memory kept between calls: the process keeps the cl100k_base
 *    tokenizer's tables (6.0 MiB), built by the first call that counts
 *    tokens and never freed. A thread that has called the library keeps
 *    memory for its next call until it exits: 13.3 MiB while it idles after
 *    hv_compress and hv_rewrite calls on 1 MB inputs (11.8 MiB after
 *    malloc_trim): 6 MiB of it JSON tree memory, 1 MiB a cache of token
 *    counts, the rest an admission table and the C library's malloc arena
 *    of the thread, which keeps 4.7 MiB after the thread exits. Arrays of
 *    2 MiB and more that a call builds, the decoded text of a large block
 *    and its canonical JSON are mapped for that call alone and unmapped
 *    when it is done with them; other buffers of a large call stay in the
 *    thread's malloc arena as far as the C library keeps them (after one
 *    hv_compress of 10 MB of JSON records, 19.0 MiB; 4.9 MiB after
 *    malloc_trim). Each session keeps its frozen decisions and in-memory
 *    offloaded texts until hv_session_free (at most 4 MiB of texts for a
 *    session with "offload_dir"). (Figures: the benchmark program
 *    bench/memory_bench.cpp.)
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
 * Sessions.
 *
 * A session carries what must outlive one hv_rewrite call of a conversation:
 * the decisions already made for each tool output (frozen, so that later
 * requests repeat them byte for byte), the offload store that receives
 * offloaded outputs, the resolver tool's name, the home directory of the
 * event log, and optionally a host codec. Make one per conversation (or per
 * agent), pass it to every hv_rewrite call, and release it with
 * hv_session_free.
 *
 * Configuration: a JSON object text (may be NULL, not JSON or not an object:
 * then every key takes its default; a key of another type counts as absent,
 * and so does an "offload_dir" or "home" path with a NUL byte; nothing is
 * ever an error):
 *   "offload_dir": string   directory that receives offloaded outputs, one
 *                           file <marker id>.blob each (created 0777 and
 *                           0666 before the umask: anyone who can read the
 *                           directory can read them, so choose a private
 *                           one). Absent: outputs stay in the session's
 *                           memory, where no resolver can read them, so such
 *                           a session never offloads.
 *   "resolver":    string   name of the host's tool that reads an offloaded
 *                           output back by marker id. Absent: the request's
 *                           tools are searched for one; empty: no resolver,
 *                           so nothing is offloaded.
 *   "home":        string   directory under which every rewrite appends its
 *                           events to .halvorn/events/events.jsonl (best
 *                           effort: a home that cannot hold the log gives no
 *                           log and no error). Absent: no log.
 *   "proposers":   boolean  whether the host codec is tried (default true).
 */
typedef struct hv_session hv_session;

/*
 * Host codec callback (encode or decode): called with the user_data given to
 * the constructor, a text (UTF-8, not terminated, valid only during the
 * call) and a pointer to a size initialised to 0. Return a pointer to the
 * result's bytes and store their count through out_len, or return NULL for
 * no result. The library copies the bytes at once and never frees them; the
 * buffer must stay valid until the callback returns. A result that is not
 * UTF-8 counts as no result.
 */
typedef uint8_t* (*hv_codec_fn)(void* user_data, const uint8_t* text, size_t text_len, size_t* out_len);

/*
 * Host store callbacks. key is a 16-character lowercase hex marker id (not
 * terminated). put_fn stores content (the offloaded text, UTF-8) under the
 * key and returns non-zero when it did. get_fn returns the content stored
 * under the key with its length through out_len, or NULL when there is none
 * (bytes that are not UTF-8 count as none); the library copies them at once
 * and never frees them.
 */
typedef int (*hv_put_fn)(void* user_data, const uint8_t* key, size_t key_len, const uint8_t* content,
                         size_t content_len);
typedef uint8_t* (*hv_get_fn)(void* user_data, const uint8_t* key, size_t key_len, size_t* out_len);

/*
 * hv_session_new: makes a session from a configuration.
 *
 * config:     configuration JSON text (see "Sessions" above); may be NULL.
 * config_len: byte length of config.
 *
 * Returns:   a new session; never NULL.
 * Ownership: release it with hv_session_free. Nothing of config is kept.
 * Threads:   safe from any thread.
 * Errors:    none; bad configuration means defaults. Allocation failure ends
 *            the process.
 * Notes:
 *   1. With "offload_dir" the directory and its missing parents are created
 *      when the session is made; one that cannot be created is no error, the
 *      session's offloads then fail and the outputs are compressed or kept
 *      instead. Only the outputs that a rewrite ships behind a marker are
 *      written there. Its files outlive the session and expire 24 hours
 *      after their last write or lookup, but the library never scans the
 *      directory: it removes an expired file only when it looks that file
 *      up, so a host that wants the directory bounded removes old files
 *      itself.
 *   2. With "offload_dir" the session keeps at most 4 MiB of offloaded
 *      texts in memory, dropping the oldest first (a larger text is not
 *      kept); the files hold them all.
 */
HV_API hv_session* hv_session_new(const uint8_t* config, size_t config_len) HV_NOEXCEPT;

/*
 * hv_session_new_with_codec: makes a session with a host codec, an encoder
 * of text outputs that the library's own encoders do not help.
 *
 * config, config_len: as for hv_session_new.
 * user_data: passed back unchanged to both callbacks; may be NULL.
 * encode_fn: the encoder; NULL means no codec.
 * decode_fn: the decoder; with a non-NULL encode_fn a NULL decode_fn means no
 *            encoding ever decodes, so the codec never wins.
 *
 * Returns:   a new session; never NULL.
 * Ownership: release it with hv_session_free. The callbacks and user_data
 *            must stay valid until hv_session_free returns.
 * Threads:   safe from any thread. The callbacks are called from the threads
 *            that call hv_rewrite, concurrently when those calls overlap.
 * Errors:    none.
 * Notes:
 *   1. An encoding is used only when decode_fn gives the output back byte
 *      for byte and it saves tokens; the codec's id is "custom".
 */
HV_API hv_session* hv_session_new_with_codec(const uint8_t* config, size_t config_len, void* user_data,
                                             hv_codec_fn encode_fn, hv_codec_fn decode_fn) HV_NOEXCEPT;

/*
 * hv_session_new_with_store: makes a session whose offloaded outputs go to
 * the host's own store.
 *
 * config, config_len: as for hv_session_new; "offload_dir" is ignored.
 * user_data: passed back unchanged to both callbacks; may be NULL.
 * put_fn:    receives every offloaded output under its marker id; NULL
 *            means nothing is ever stored, so nothing is offloaded.
 * get_fn:    returns what put_fn stored; NULL means nothing is found.
 *
 * Returns:   a new session; never NULL.
 * Ownership: release it with hv_session_free. The callbacks and user_data
 *            must stay valid until hv_session_free returns.
 * Threads:   safe from any thread; callbacks as for hv_session_new_with_codec.
 * Errors:    none.
 * Notes:
 *   1. The host's resolver tool reads an offloaded output back from its own
 *      store by the 16 hex digits of the marker in the stub.
 */
HV_API hv_session* hv_session_new_with_store(const uint8_t* config, size_t config_len, void* user_data,
                                             hv_put_fn put_fn, hv_get_fn get_fn) HV_NOEXCEPT;

/*
 * hv_session_free: releases a session.
 *
 * session: a session from a constructor, not yet released; may be NULL.
 *
 * Returns:   nothing.
 * Ownership: the session is gone; the host's callbacks are not called again.
 *            No file of the offload directory or of the event log is
 *            deleted; outputs held in the session's memory are lost.
 * Threads:   must not overlap any other call on the same session.
 * Notes:
 *   1. Does nothing for NULL.
 */
HV_API void hv_session_free(hv_session* session) HV_NOEXCEPT;

/*
 * hv_rewrite: rewrites the tool outputs of one provider request within a
 * session.
 *
 * session:   the conversation's session; may be NULL (then an error).
 * input:     the request as JSON: Anthropic Messages, OpenAI Chat
 *            Completions, OpenAI Responses or Amazon Bedrock Converse, told
 *            apart by its shape. "model", when a string, prices the request
 *            (names outside the library's rate table price as
 *            "claude-sonnet-4-5"). May be NULL (then treated as invalid JSON).
 * input_len: byte length of input.
 * out_len:   where to write the result's length; may be NULL.
 *
 * Every tool output, except the results of calls to the resolver tool, is
 * compressed losslessly, offloaded behind a stub with a marker and a note
 * naming the resolver tool, or kept. The first decision for each distinct
 * output is frozen in the session: every later request that carries the same
 * output gets the same replacement byte for byte, so the provider's prompt
 * cache stays valid. Offloading needs a resolver tool and a store a
 * resolver can read (an offload directory or a host store); the
 * environment variable HV_OFFLOAD_MODE ("off", "always", otherwise
 * automatic) is read by each such call.
 *
 * Offloading keeps the prompt cache safe: only a JSON array of records, an
 * output whose stub can show a table of its contents, is ever offloaded.
 * Logs, code, listings, prose and other JSON are compressed or kept, never
 * offloaded. With HV_OFFLOAD_MODE "always", an output without such a table
 * that would be offloaded is kept whole, where automatic mode ships its
 * lossless encoding, so "always" can save less: on a conversation of twelve
 * JSON outputs it saves 2.5% of their tokens against 9.1% (test
 * RewriteOffloadModes.AlwaysCanSaveLessThanAutomatic).
 *
 * Returns {"request":<the rewritten request>,"stats":{
 *   "blocks_rewritten":..,"blocks_first_seen":..,"blocks_kept":..,
 *   "input_tokens":..,"output_tokens":..,"tokens_saved":..,
 *   "transforms":[..]}} or an error object. Any JSON value is a request: one
 * the library does not recognise comes back unchanged with zero statistics.
 * Ownership: the result buffer belongs to the caller; release it with
 *            hv_free(result, *out_len).
 * Threads:   safe from any thread, also several calls on one session at once.
 * Errors:    "null session handle" when session is NULL (whatever input is);
 *            "input is not valid JSON" when input is NULL or not one JSON
 *            value.
 * Notes:
 *   1. "blocks_rewritten" and "transforms" count every rewritten output of
 *      this request; "blocks_first_seen" and the token sums count rewritten
 *      outputs this session meets for the first time; "blocks_kept" counts
 *      outputs met for the first time and kept for a reason (an encoding
 *      refused, no saving, an offload refused), which add no tokens.
 *   2. An output that no encoding helps and that nothing else keeps (say a
 *      log in a session that cannot offload) stays as it is and appears in
 *      none of the counts and in no event line.
 *   3. With "home", one JSON line per output rewritten or kept with a reason
 *      for the first time is appended to the event log.
 *   4. A tool result that is an array of exactly one text part, an object
 *      with only "type" and "text" ("type" "text"; in OpenAI Responses also
 *      "input_text" or "output_text"), is encoded as its text: certificate,
 *      counts and event line are the text's, and the replacement is written
 *      as a string.
 *      Arrays of several text parts are encoded as their JSON text; an array
 *      holding any other part is left alone.
 */
HV_API uint8_t* hv_rewrite(hv_session* session, const uint8_t* input, size_t input_len,
                           size_t* out_len) HV_NOEXCEPT;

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
