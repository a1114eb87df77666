// Peak resident memory of one piece of work, for the benchmarks that report
// it as a multiple of their input.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace hv::bench {

// Resident set size or its peak, in bytes, from /proc/self/status.
inline long status_bytes(const char* field) {
  std::ifstream f("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size()) * 1024;
  return -1;
}

// Returns free memory to the system and resets the peak mark, so the work
// that follows cannot hide in pages that were resident already; returns the
// resident size then, or -1 when the mark cannot be reset.
inline long start_peak() {
  malloc_trim(0);
  const long before = status_bytes("VmRSS");
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return -1;
  return before;
}

// Returns the peak resident memory added since start_peak returned `before`.
inline long peak_since(long before) { return status_bytes("VmHWM") - before; }

}  // namespace hv::bench
