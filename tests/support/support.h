// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvorn.h"
#include "json/reader.h"
#include "json/value.h"

namespace hv::test {

// Parses a text that the test knows to be JSON; a parse failure fails the
// test and yields null.
inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Calls one of the JSON-in, JSON-out exports and returns its result text.
inline std::string call_export(std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*),
                               std::string_view input) {
  std::size_t n = 0;
  std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

// Calls hv_rewrite on a session and returns its result text.
inline std::string call_export_session(
    std::uint8_t* (*fn)(hv_session*, const std::uint8_t*, std::size_t, std::size_t*), hv_session* session,
    std::string_view input) {
  std::size_t n = 0;
  std::uint8_t* out = fn(session, reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

// Sixteen threads rewrite every request on one session, each starting at
// another one, so that several meet each request at once. Returns the result
// texts, results[thread][request].
inline std::vector<std::vector<std::string>> rewrite_on_sixteen_threads(hv_session* session,
                                                                        const std::vector<std::string>& requests) {
  constexpr std::size_t kThreads = 16;
  const std::size_t n = requests.size();
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(n));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = (k * 3 + i) % n;
        results[k][t] = call_export_session(hv_rewrite, session, requests[t]);
      }
    });
  for (std::thread& th : threads) th.join();
  return results;
}

// Creates a fresh directory under /tmp and returns its path.
inline std::string scratch_dir() {
  char tmpl[] = "/tmp/hv_test.XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  return d ? d : "/tmp";
}

// Whether this is an AddressSanitizer or ThreadSanitizer build: g++ says so
// with macros, clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HV_TEST_SANITIZED 1
#endif
#endif

// Runs `body` in a forked child and returns the child's exit status (body's
// return value), or -1 when the child died of a signal. The child ends with
// _exit, so nothing of the parent's (open streams, the test framework) is
// flushed or torn down twice.
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == -1) return -2;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child (in_child) with the file-size limit set to `bytes`
// and SIGXFSZ ignored, so that a write past the limit fails with EFBIG the
// way a write to a full disk fails with ENOSPC: in part, then not at all.
inline int in_child_with_file_limit(rlim_t bytes, const std::function<int()>& body) {
  return in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
    return body();
  });
}

// Lifts the file-size limit that in_child_with_file_limit set, up to the
// hard limit; returns whether it could.
inline bool lift_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs `body` in a forked child whose address space may grow by at most
// `extra_bytes` beyond what it has at the fork, and returns the child's exit
// status (body's return value), or -1 when the child died of a signal, for
// instance on an allocation the cap refused. Sanitizer builds map terabytes
// of shadow memory up front and report huge allocations themselves, so there
// the cap is left off.
inline int in_capped_child([[maybe_unused]] std::size_t extra_bytes, const std::function<int()>& body) {
  return in_child([&] {
#if !defined(HV_TEST_SANITIZED)
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra_bytes;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 125;
#endif
    return body();
  });
}

}  // namespace hv::test
