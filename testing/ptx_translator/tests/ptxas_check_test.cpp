// NVIDIA's ptxas accepts every kernel the tests run and every text they
// expect refused as unsupported: the tables hold valid PTX. Runs where
// PTX_TRANSLATOR_PTXAS names ptxas (the ctest ptxas_accepts_the_test_kernels).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kernel_texts.hpp"

namespace ptx_test {
std::vector<std::pair<std::string, std::string>> unsupported_texts();
}

namespace {

TEST(Ptxas, AcceptsEveryTestKernel) {
  const char* ptxas = std::getenv("PTX_TRANSLATOR_PTXAS");
  if (!ptxas) GTEST_SKIP() << "PTX_TRANSLATOR_PTXAS is not set";
  auto texts = ptx_test::valid_test_texts();
  for (auto& t : ptx_test::unsupported_texts()) texts.push_back(t);
  std::string dir = testing::TempDir();
  for (const auto& [name, text] : texts) {
    std::string path = dir + "/ptx_translator_" + std::to_string(getpid()) + "_" + name + ".ptx";
    std::ofstream(path) << text;
    std::string command = std::string(ptxas) + " -arch=sm_80 " + path + " -o /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << name << ":\n" << text;
    std::remove(path.c_str());
  }
}

}  // namespace
