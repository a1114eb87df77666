/* The exported functions, called from C through libhalvorn.so. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvorn.h"

static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

typedef uint8_t* (*call_fn)(const uint8_t*, size_t, size_t*);

/* Calls fn on text (or NULL) and checks the result bytes exactly. */
static void expect(call_fn fn, const char* input, size_t len, const char* want, int line) {
  size_t out_len = 12345;
  uint8_t* out = fn((const uint8_t*)input, len, &out_len);
  if (out == NULL || out_len != strlen(want) || memcmp(out, want, out_len) != 0) {
    fprintf(stderr, "c_api_test.c:%d: got %.*s (%zu bytes), want %s\n", line, out ? (int)out_len : 0,
            out ? (const char*)out : "", out_len, want);
    ++failures;
  }
  hv_free(out, out_len);
}

static size_t length_of(const char* text) { return text ? strlen(text) : 7; }

#define EXPECT(fn, text, want) expect(fn, text, length_of(text), want, __LINE__)

static const char* const kNotJson = "{\"kind\":\"error\",\"error\":\"input is not valid JSON\"}";
static const char* const kMissingWireHash = "{\"kind\":\"error\",\"error\":\"missing string fields: wire, hash\"}";

int main(void) {
  CHECK(hv_abi_version() == 1);
  CHECK(hv_abi_version() == HV_ABI_VERSION);

  /* hv_alloc and hv_free */
  CHECK(hv_alloc(0) == NULL);
  uint8_t* buf = hv_alloc(16);
  CHECK(buf != NULL);
  for (int i = 0; i < 16; ++i) CHECK(buf[i] == 0);
  hv_free(buf, 16);
  hv_free(NULL, 0);
  hv_free(NULL, 99);
  uint8_t byte = 7;
  hv_free(&byte, 0); /* length 0: nothing happens, not even for a foreign pointer */

  /* Error objects, byte for byte, with their exact lengths. */
  CHECK(strlen(kNotJson) == 50);
  CHECK(strlen(kMissingWireHash) == 60);
  EXPECT(hv_verify, NULL, kNotJson);
  EXPECT(hv_verify, "", kNotJson);
  EXPECT(hv_verify, "{} x", kNotJson);
  EXPECT(hv_verify, "[1,2]", kMissingWireHash);
  EXPECT(hv_verify, "{\"wire\":\"x\"}", kMissingWireHash);
  EXPECT(hv_verify, "{\"wire\":1,\"hash\":\"y\"}", kMissingWireHash);
  EXPECT(hv_verify, "{\"wire\":\"x\",\"hash\":\"\"}", "{\"ok\":false}");
  EXPECT(hv_verify, " \n{\"wire\":\"x\",\"hash\":\"\"}\n\t ", "{\"ok\":false}");

  /* A verifying wire: the certificate of {"a":2,"b":1}. */
  EXPECT(hv_verify,
         "{\"wire\":\"{\\\"b\\\":1, \\\"a\\\":2}\",\"hash\":"
         "\"aec0c27dfce8daa9a0e36db913d1688ec539ca7f764997c4de8b9f3101f6418b\",\"extra\":[1]}",
         "{\"ok\":true}");
  EXPECT(hv_verify, "{\"wire\":\"<<hvload:0123456789abcdef>>\",\"hash\":\"0123456789abcdef\"}", "{\"ok\":true}");

  /* A null out-length pointer still yields the result; the buffer holds no
   * terminating zero, so its length is known to be 11 here. */
  const char* ok_in = "{\"wire\":\"<<hvload:0123456789abcdef>>\",\"hash\":\"0123456789abcdef\"}";
  uint8_t* out = hv_verify((const uint8_t*)ok_in, strlen(ok_in), NULL);
  CHECK(out != NULL);
  CHECK(out != NULL && memcmp(out, "{\"ok\":true}", 11) == 0 && out[10] == '}');
  hv_free(out, 11);

  /* A null input pointer with a nonzero length is still "not JSON". */
  size_t n = 0;
  out = hv_verify(NULL, 1000, &n);
  CHECK(n == 50);
  hv_free(out, n);

  /* Hostile input: a megabyte of '[' is refused with a clear error. */
  size_t big = 1u << 20;
  char* brackets = malloc(big);
  memset(brackets, '[', big);
  out = hv_verify((const uint8_t*)brackets, big, &n);
  CHECK(n == 50 && memcmp(out, kNotJson, 50) == 0);
  hv_free(out, n);
  free(brackets);

  /* Invalid UTF-8 in a key. */
  EXPECT(hv_verify, "{\"\xff\":1,\"wire\":\"x\",\"hash\":\"y\"}", kNotJson);

  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("c_api_test: all checks passed\n");
  return 0;
}
