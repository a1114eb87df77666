/*
 * hv_host: a small host program for libhalvorn, written against the public
 * header only. It reads a request from a file (or stdin for "-"), hands it to
 * the library and prints the JSON result on stdout.
 *
 *   hv_host compress REQUEST.json     request: {"block": "...", "model": "..."}
 *   hv_host block FILE [MODEL]        compresses the text of FILE as one block
 *   hv_host verify REQUEST.json       request: {"wire": "...", "hash": "..."}
 *   hv_host rewrite REQUEST.json DIR  rewrites a provider request within a
 *                                     session whose offloaded outputs go to
 *                                     the directory DIR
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
  fprintf(stderr,
          "usage: hv_host compress REQUEST.json|-\n"
          "       hv_host block FILE|- [MODEL]\n"
          "       hv_host verify REQUEST.json|-\n"
          "       hv_host rewrite REQUEST.json|- OFFLOAD_DIR\n");
  return 2;
}

/* Appends s as a JSON string literal to a growing buffer. */
static int append_quoted(char** buf, size_t* len, size_t* cap, const unsigned char* s, size_t n) {
  size_t need = *len + n * 6 + 3;
  if (need > *cap) {
    char* grown = realloc(*buf, need);
    if (!grown) return 0;
    *buf = grown;
    *cap = need;
  }
  char* out = *buf + *len;
  *out++ = '"';
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      *out++ = '\\';
      *out++ = (char)c;
    } else if (c < 0x20) {
      out += sprintf(out, "\\u%04x", c);
    } else {
      *out++ = (char)c;
    }
  }
  *out++ = '"';
  *len = (size_t)(out - *buf);
  return 1;
}

/* Builds {"block": <text>[, "model": <model>]} around a file's bytes. */
static unsigned char* block_request(const unsigned char* text, size_t n, const char* model, size_t* out_len) {
  static const char head[] = "{\"block\":";
  static const char model_key[] = ",\"model\":";
  size_t cap = sizeof head + n * 6 + 16 + (model ? sizeof model_key + strlen(model) * 6 : 0);
  size_t len = sizeof head - 1;
  char* buf = malloc(cap);
  if (!buf) return NULL;
  memcpy(buf, head, len);
  if (!append_quoted(&buf, &len, &cap, text, n)) goto fail;
  if (model) {
    memcpy(buf + len, model_key, sizeof model_key - 1);
    len += sizeof model_key - 1;
    if (!append_quoted(&buf, &len, &cap, (const unsigned char*)model, strlen(model))) goto fail;
  }
  buf[len++] = '}';
  *out_len = len;
  return (unsigned char*)buf;
fail:
  free(buf);
  return NULL;
}

/* Rewrites one request in a session over an offload directory, as a host
 * would for each request of a conversation (one session per conversation). */
static int rewrite(const char* path, const char* dir) {
  size_t len = 0;
  unsigned char* input = read_all(path, &len);
  if (!input) return 1;
  size_t cfg_len = 0, cfg_cap = 0;
  char* cfg = NULL;
  if (!append_quoted(&cfg, &cfg_len, &cfg_cap, (const unsigned char*)dir, strlen(dir))) return 1;
  char* config = malloc(cfg_len + 32);
  if (!config) return 1;
  int n = snprintf(config, cfg_len + 32, "{\"offload_dir\":%.*s}", (int)cfg_len, cfg);
  free(cfg);
  hv_session* session = hv_session_new((const uint8_t*)config, (size_t)n);
  free(config);
  size_t out_len = 0;
  uint8_t* out = hv_rewrite(session, input, len, &out_len);
  free(input);
  fwrite(out, 1, out_len, stdout);
  fputc('\n', stdout);
  hv_free(out, out_len);
  hv_session_free(session);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  if (hv_abi_version() != HV_ABI_VERSION) {
    fprintf(stderr, "hv_host: library speaks interface %u, expected %u\n", hv_abi_version(), HV_ABI_VERSION);
    return 1;
  }
  if (strcmp(argv[1], "rewrite") == 0) return argc == 4 ? rewrite(argv[2], argv[3]) : usage();
  uint8_t* (*call)(const uint8_t*, size_t, size_t*) = NULL;
  int wrap = 0;
  if (strcmp(argv[1], "verify") == 0) call = hv_verify;
  if (strcmp(argv[1], "compress") == 0) call = hv_compress;
  if (strcmp(argv[1], "block") == 0) {
    call = hv_compress;
    wrap = 1;
  }
  if (!call || (argc == 4 && !wrap)) return usage();

  size_t len = 0;
  unsigned char* input = read_all(argv[2], &len);
  if (!input) return 1;
  if (wrap) {
    size_t req_len = 0;
    unsigned char* req = block_request(input, len, argc == 4 ? argv[3] : NULL, &req_len);
    free(input);
    if (!req) return 1;
    input = req;
    len = req_len;
  }
  size_t out_len = 0;
  uint8_t* out = call(input, len, &out_len);
  free(input);
  fwrite(out, 1, out_len, stdout);
  fputc('\n', stdout);
  hv_free(out, out_len);
  return 0;
}
