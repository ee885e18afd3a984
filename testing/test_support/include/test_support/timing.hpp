// Wall-clock figures for the programs that print them (benchmarks, not
// tests): the seconds one piece of work takes, and the median of several.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace test_support {

template <class F>
double seconds(F work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace test_support
