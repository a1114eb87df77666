/*
 * hv_host: a small host program for libhalvorn, written against the public
 * header only. It reads a request from a file (or stdin for "-"), hands it to
 * the library and prints the JSON result on stdout.
 *
 *   hv_host verify REQUEST.json       request: {"wire": "...", "hash": "..."}
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvorn.h"

static unsigned char* read_all(const char* path, size_t* len) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (!f) {
    perror(path);
    return NULL;
  }
  size_t cap = 1 << 16, n = 0;
  unsigned char* buf = malloc(cap);
  for (;;) {
    if (!buf) break;
    size_t got = fread(buf + n, 1, cap - n, f);
    n += got;
    if (n < cap) break;
    unsigned char* grown = realloc(buf, cap * 2);
    if (!grown) {
      free(buf);
      buf = NULL;
      break;
    }
    buf = grown;
    cap *= 2;
  }
  if (f != stdin) fclose(f);
  *len = n;
  return buf;
}

static int usage(void) {
  fprintf(stderr, "usage: hv_host verify REQUEST.json|-\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  if (hv_abi_version() != HV_ABI_VERSION) {
    fprintf(stderr, "hv_host: library speaks interface %u, expected %u\n", hv_abi_version(), HV_ABI_VERSION);
    return 1;
  }
  uint8_t* (*call)(const uint8_t*, size_t, size_t*) = NULL;
  if (strcmp(argv[1], "verify") == 0) call = hv_verify;
  if (!call) return usage();

  size_t len = 0;
  unsigned char* input = read_all(argv[2], &len);
  if (!input) return 1;
  size_t out_len = 0;
  uint8_t* out = call(input, len, &out_len);
  free(input);
  fwrite(out, 1, out_len, stdout);
  fputc('\n', stdout);
  hv_free(out, out_len);
  return 0;
}
