#pragma once

// Wall-clock timing and the resident size of the process, for the
// benchmarks that embed a JVM.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zorbench {

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return seconds(std::chrono::steady_clock::now() - start);
}

// VmRSS of this process in MB, -1 when it cannot be read.
inline long long rssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) / 1024;
  }
  return -1;
}

}  // namespace zorbench
