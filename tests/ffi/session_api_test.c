/* Sessions and hv_rewrite, called from C through libhalvorn.so. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "halvorn.h"

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Growable text. */
typedef struct {
  char* p;
  size_t n;
} text;

static void add(text* t, const char* s) {
  size_t k = strlen(s);
  t->p = realloc(t->p, t->n + k + 1);
  memcpy(t->p + t->n, s, k + 1);
  t->n += k;
}

/* Calls hv_rewrite and returns its result as a zero-terminated string. */
static char* rewrite(hv_session* s, const char* request) {
  size_t n = 0;
  uint8_t* out = hv_rewrite(s, (const uint8_t*)request, request ? strlen(request) : 3, &n);
  char* copy = malloc(n + 1);
  memcpy(copy, out, n);
  copy[n] = 0;
  hv_free(out, n);
  return copy;
}

static const char* kZeroStats =
    "\"stats\":{\"blocks_rewritten\":0,\"blocks_first_seen\":0,\"blocks_kept\":0,\"input_tokens\":0,"
    "\"output_tokens\":0,\"tokens_saved\":0,\"transforms\":[]}}";

/* An Anthropic request whose one tool result holds `output` (a JSON string
 * literal body, already escaped), with the resolver tool "halvorn_resolve" listed. */
static char* anthropic(const char* output) {
  text t = {0, 0};
  add(&t,
      "{\"model\":\"claude-sonnet-4-5\",\"tools\":[{\"name\":\"halvorn_resolve\"}],\"messages\":["
      "{\"role\":\"user\",\"content\":\"show me the packages\"},"
      "{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"bash\",\"input\":{}}]},"
      "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t1\",\"content\":\"");
  add(&t, output);
  add(&t, "\"}]}]}");
  return t.p;
}

/* A JSON array of records as the escaped body of a JSON string. */
static char* records_output(int rows) {
  text t = {0, 0};
  add(&t, "[");
  char row[256];
  for (int i = 0; i < rows; ++i) {
    snprintf(row, sizeof row,
             "%s{\\\"name\\\":\\\"package-%d\\\",\\\"version\\\":\\\"1.%d.%d\\\",\\\"arch\\\":\\\"amd64\\\","
             "\\\"size\\\":%d,\\\"state\\\":\\\"installed\\\"}",
             i ? "," : "", i, i % 7, i % 13, 1000 + i * 37);
    add(&t, row);
  }
  add(&t, "]");
  return t.p;
}

/* A prose output that no built-in encoder helps. */
static char* prose_output(void) {
  text t = {0, 0};
  char line[128];
  for (int i = 0; i < 120; ++i) {
    snprintf(line, sizeof line, "The quick brown fox number %d jumps over the lazy dog again. ", i * 7919 % 1000);
    add(&t, line);
  }
  return t.p;
}

/* Host codec: "encodes" any text to a short token and decodes it back from
 * the copy kept in user_data. */
typedef struct {
  char* original;
  int mode; /* 0 honest, 1 invalid UTF-8, 2 null, 3 wrong decode */
  int encodes;
} codec_state;

static uint8_t* codec_encode(void* user_data, const uint8_t* t, size_t n, size_t* out_len) {
  codec_state* c = user_data;
  ++c->encodes;
  free(c->original);
  c->original = malloc(n + 1);
  memcpy(c->original, t, n);
  c->original[n] = 0;
  static uint8_t bad[] = {0xff, 0xfe};
  if (c->mode == 1) {
    *out_len = 2;
    return bad;
  }
  if (c->mode == 2) return NULL;
  *out_len = 4;
  return (uint8_t*)"Z#01";
}

static uint8_t* codec_decode(void* user_data, const uint8_t* t, size_t n, size_t* out_len) {
  codec_state* c = user_data;
  (void)t;
  (void)n;
  if (!c->original) return NULL;
  *out_len = strlen(c->original) - (c->mode == 3 ? 1 : 0);
  return (uint8_t*)c->original;
}

/* Host store: keeps the last text put. */
typedef struct {
  char key[17];
  char* content;
  int puts;
} store_state;

static int store_put(void* user_data, const uint8_t* key, size_t key_len, const uint8_t* content, size_t n) {
  store_state* s = user_data;
  if (key_len != 16) return 0;
  memcpy(s->key, key, 16);
  s->key[16] = 0;
  free(s->content);
  s->content = malloc(n + 1);
  memcpy(s->content, content, n);
  s->content[n] = 0;
  ++s->puts;
  return 1;
}

static uint8_t* store_get(void* user_data, const uint8_t* key, size_t key_len, size_t* out_len) {
  store_state* s = user_data;
  if (!s->content || key_len != 16 || memcmp(key, s->key, 16) != 0) return NULL;
  *out_len = strlen(s->content);
  return (uint8_t*)s->content;
}

static int contains(const char* hay, const char* needle) { return strstr(hay, needle) != NULL; }

/* Whether a result or log line names one of the JSON table transforms (which
 * one wins depends on the table). */
static int table_transform(const char* text, const char* before, const char* after) {
  const char* names[] = {"columnar", "nested", "norm", "doc"};
  char want[128];
  for (int i = 0; i < 4; ++i) {
    snprintf(want, sizeof want, "%s%s%s", before, names[i], after);
    if (contains(text, want)) return 1;
  }
  return 0;
}

int main(void) {
  char* r;

  /* Errors. */
  r = rewrite(NULL, NULL);
  CHECK(strcmp(r, "{\"kind\":\"error\",\"error\":\"null session handle\"}") == 0);
  free(r);
  hv_session* plain = hv_session_new(NULL, 0);
  CHECK(plain != NULL);
  r = rewrite(plain, NULL);
  CHECK(strcmp(r, "{\"kind\":\"error\",\"error\":\"input is not valid JSON\"}") == 0);
  free(r);
  r = rewrite(plain, "{\"messages\":[]} x");
  CHECK(strcmp(r, "{\"kind\":\"error\",\"error\":\"input is not valid JSON\"}") == 0);
  free(r);

  /* Any JSON value is a request; unknown shapes come back unchanged. */
  r = rewrite(plain, "[1,2]");
  CHECK(strncmp(r, "{\"request\":[1,2],", 17) == 0 && contains(r, kZeroStats));
  free(r);
  r = rewrite(plain, "\"just text\"");
  CHECK(strncmp(r, "{\"request\":\"just text\",", 23) == 0 && contains(r, kZeroStats));
  free(r);
  r = rewrite(plain, "{\"model\":\"x\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}");
  CHECK(contains(r, kZeroStats));
  free(r);
  hv_session_free(plain);
  hv_session_free(NULL);

  /* Bad configurations are defaults: every constructor answers. */
  const char* configs[] = {"not json", "[1]", "{}", "{\"proposers\":\"no\",\"resolver\":7}"};
  for (int i = 0; i < 4; ++i) {
    hv_session* s = hv_session_new((const uint8_t*)configs[i], strlen(configs[i]));
    CHECK(s != NULL);
    hv_session_free(s);
  }

  /* A compressed table: rewritten once, replayed byte for byte. */
  char* table = records_output(60);
  char* req = anthropic(table);
  hv_session* s = hv_session_new((const uint8_t*)"{}", 2);
  char* first = rewrite(s, req);
  CHECK(contains(first, "HVCOL 60\\n") || contains(first, "HVNEST 60 "));
  CHECK(contains(first, "\"blocks_rewritten\":1,\"blocks_first_seen\":1,\"blocks_kept\":0"));
  CHECK(table_transform(first, "\"transforms\":[\"", "\"]"));
  char* second = rewrite(s, req);
  const char* cut1 = strstr(first, "\"stats\"");
  const char* cut2 = strstr(second, "\"stats\"");
  CHECK(cut1 && cut2 && cut1 - first == cut2 - second && memcmp(first, second, (size_t)(cut1 - first)) == 0);
  CHECK(contains(second, "\"blocks_rewritten\":1,\"blocks_first_seen\":0,\"blocks_kept\":0,\"input_tokens\":0,"
                         "\"output_tokens\":0,\"tokens_saved\":0,\"transforms\":["));
  CHECK(table_transform(second, "\"transforms\":[\"", "\"]"));
  free(first);
  free(second);
  hv_session_free(s);

  /* A host store receives the offloaded output under its marker id. */
  setenv("HV_OFFLOAD_MODE", "always", 1);
  store_state st = {{0}, NULL, 0};
  s = hv_session_new_with_store((const uint8_t*)"{\"offload_dir\":\"/nonexistent/dir\"}", 34, &st, store_put,
                                store_get);
  char* big = records_output(400);
  char* big_req = anthropic(big);
  r = rewrite(s, big_req);
  CHECK(st.puts >= 1);
  if (st.content) {
    char marker[32];
    snprintf(marker, sizeof marker, "<<hvload:%s>>", st.key);
    CHECK(contains(r, marker));
    CHECK(contains(r, "\"transforms\":[\"offload\"]"));
    CHECK(st.content[0] == '[');
  }
  struct stat sb;
  CHECK(stat("/nonexistent/dir", &sb) != 0);
  free(r);
  hv_session_free(s);
  free(st.content);

  /* A memory-only session never offloads: no resolver could read it. */
  s = hv_session_new(NULL, 0);
  r = rewrite(s, big_req);
  CHECK(!contains(r, "<<hvload:"));
  free(r);
  hv_session_free(s);
  unsetenv("HV_OFFLOAD_MODE");

  /* The host codec wins only when it decodes back byte for byte. */
  char* prose = prose_output();
  char* prose_req = anthropic(prose);
  for (int mode = 0; mode < 4; ++mode) {
    codec_state c = {NULL, mode, 0};
    s = hv_session_new_with_codec(NULL, 0, &c, codec_encode, codec_decode);
    r = rewrite(s, prose_req);
    CHECK(c.encodes >= 1);
    CHECK(contains(r, "Z#01") == (mode == 0));
    CHECK(contains(r, "\"transforms\":[\"custom\"]") == (mode == 0));
    free(r);
    hv_session_free(s);
    free(c.original);
  }
  /* "proposers": false turns the codec off; a string leaves it on. */
  {
    codec_state c = {NULL, 0, 0};
    s = hv_session_new_with_codec((const uint8_t*)"{\"proposers\":false}", 19, &c, codec_encode, codec_decode);
    r = rewrite(s, prose_req);
    CHECK(c.encodes == 0 && !contains(r, "Z#01"));
    free(r);
    hv_session_free(s);
    s = hv_session_new_with_codec((const uint8_t*)"{\"proposers\":\"false\"}", 21, &c, codec_encode, codec_decode);
    r = rewrite(s, prose_req);
    CHECK(contains(r, "Z#01"));
    free(r);
    hv_session_free(s);
    free(c.original);
  }

  /* The event log: one line per first decision, none for replays; a home
   * that is a regular file gives no log and no error. */
  char home[] = "/tmp/hv_session_test.XXXXXX";
  CHECK(mkdtemp(home) != NULL);
  char config[700];
  snprintf(config, sizeof config, "{\"home\":\"%s\"}", home);
  s = hv_session_new((const uint8_t*)config, strlen(config));
  free(rewrite(s, req));
  free(rewrite(s, req));
  char log[512];
  snprintf(log, sizeof log, "%s/.halvorn/events/events.jsonl", home);
  FILE* f = fopen(log, "r");
  CHECK(f != NULL);
  if (f) {
    char line[4096];
    int lines = 0;
    while (fgets(line, sizeof line, f)) {
      ++lines;
      CHECK(strncmp(line, "{\"at_ms\":", 9) == 0);
      CHECK(table_transform(line, ",\"surface\":\"library\",\"transform\":\"", "\",\"input_tokens\":"));
      CHECK(contains(line, ",\"verified\":true,\"inline\":true,\"atoms\":"));
      CHECK(contains(line, ",\"model\":\"claude-sonnet-4-5\",\"platform\":\"\",\"tenant\":\"\",\"kept_reason\":\"\","
                           "\"req_id\":\"\"}\n"));
    }
    CHECK(lines == 1);
    fclose(f);
  }
  hv_session_free(s);
  char file_home[600];
  snprintf(file_home, sizeof file_home, "%s/plain", home);
  f = fopen(file_home, "w");
  fclose(f);
  snprintf(config, sizeof config, "{\"home\":\"%s\"}", file_home);
  s = hv_session_new((const uint8_t*)config, strlen(config));
  r = rewrite(s, req);
  CHECK(table_transform(r, "\"transforms\":[\"", "\"]"));
  free(r);
  hv_session_free(s);

  /* A path with a NUL byte counts as absent: nothing is made at the path cut
   * at the NUL, no log is written, and the store is the memory one, which
   * never offloads. */
  setenv("HV_OFFLOAD_MODE", "always", 1);
  snprintf(config, sizeof config, "{\"offload_dir\":\"%s/cut\\u0000blobs\",\"home\":\"%s/cut\\u0000home\"}", home,
           home);
  s = hv_session_new((const uint8_t*)config, strlen(config));
  r = rewrite(s, big_req);
  CHECK(!contains(r, "<<hvload:"));
  free(r);
  hv_session_free(s);
  unsetenv("HV_OFFLOAD_MODE");
  char cut[600];
  snprintf(cut, sizeof cut, "%s/cut", home);
  CHECK(stat(cut, &sb) != 0);

  free(table);
  free(req);
  free(big);
  free(big_req);
  free(prose);
  free(prose_req);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("session_api_test: all checks passed\n");
  return 0;
}
