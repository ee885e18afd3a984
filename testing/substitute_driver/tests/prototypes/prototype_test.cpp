// The prototypes and our types' layouts are checked while this test is
// compiled (prototype_check.cpp, layout_check.cpp, once per NVIDIA header);
// here we only see that every check was built and walked the whole list.
#include <gtest/gtest.h>

int checked_against_cuda_12_6();
int checked_against_cuda_13();
int checked_against_cuda_13_symbols();
int layout_checked_against_cuda_12_6();
int layout_checked_against_cuda_13();

TEST(Prototypes, EveryEntryPointMatchesNvidiasDeclarations) {
  EXPECT_EQ(checked_against_cuda_12_6(), 437) << "all against CUDA 12.6";
  EXPECT_EQ(checked_against_cuda_13(), 437) << "all against CUDA 13 (those it changed against 12.6 only)";
  EXPECT_EQ(checked_against_cuda_13_symbols(), 437) << "all against CUDA 13's declaration of each exported symbol";
}

TEST(Prototypes, OurResultCodesAndStructLayoutsAreNvidias) {
  EXPECT_EQ(layout_checked_against_cuda_12_6(), layout_checked_against_cuda_13());
  EXPECT_GT(layout_checked_against_cuda_12_6(), 90) << "result codes compared";
}
