/*
 * Pins the file names tried for a library, and their order, since the first usable match decides
 * which one gets loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.hpp"

namespace {

TEST(LibNameCandidates, ThirteenNamesInSearchOrder) {
  const std::vector<std::string> expected = {
      "libcuda.so",          "libcuda64.so",       "libcuda64_12.so",     "libcuda64_126.so",
      "libcuda64_126_0.so",  "libcuda64_120_6.so", "libcuda64_10.so",     "libcuda64_120_0.so",
      "libcuda64_9.so",      "libcuda.so.12",      "libcuda.so.11",       "libcuda.so.10",
      "libcuda.so.1",
  };
  // The whole list is compared, so a swapped pair fails as surely as a missing name.
  EXPECT_EQ(nuvex::lib::get_lib_name_candidates("cuda"), expected);
  // A second base name shows that the names are built from the argument; size and both ends
  // suffice here.
  const auto other = nuvex::lib::get_lib_name_candidates("cublasLt");
  ASSERT_EQ(other.size(), 13u);
  EXPECT_EQ(other.front(), "libcublasLt.so");
  EXPECT_EQ(other.back(), "libcublasLt.so.1");
}

}  // namespace
