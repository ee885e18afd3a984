#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "nuvex/driver/sys.hpp"

namespace {

// The table is indexed by position, and the substitute driver is generated
// from the same list, so its order must be the byte order of the names.
TEST(DriverEntryList, IsStrictlySortedByteOrder) {
  for (std::size_t i = 1; i < nuvex::sys::driver_entry_count; ++i) {
    EXPECT_LT(std::string_view(nuvex::sys::driver_entry_names[i - 1]),
              std::string_view(nuvex::sys::driver_entry_names[i]))
        << "at " << i;
  }
  EXPECT_STREQ(nuvex::sys::driver_entry_names[0], "cuArray3DCreate_v2");
  EXPECT_STREQ(nuvex::sys::driver_entry_names[436], "cuWaitExternalSemaphoresAsync");
}

TEST(LibNameCandidates, ThirteenNamesInSearchOrder) {
  const std::vector<std::string> expected = {
      "libcuda.so",          "libcuda64.so",       "libcuda64_12.so",     "libcuda64_126.so",
      "libcuda64_126_0.so",  "libcuda64_120_6.so", "libcuda64_10.so",     "libcuda64_120_0.so",
      "libcuda64_9.so",      "libcuda.so.12",      "libcuda.so.11",       "libcuda.so.10",
      "libcuda.so.1",
  };
  EXPECT_EQ(nuvex::lib::get_lib_name_candidates("cuda"), expected);
  const auto other = nuvex::lib::get_lib_name_candidates("cublasLt");
  ASSERT_EQ(other.size(), 13u);
  EXPECT_EQ(other.front(), "libcublasLt.so");
  EXPECT_EQ(other.back(), "libcublasLt.so.1");
}

}  // namespace
