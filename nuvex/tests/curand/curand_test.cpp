// The cuRAND binding against NVIDIA's cuRAND, without a GPU: host
// generators work for real; a device generator cannot be had and says so
// with a cuRAND status. NUVEX_EXPECTED_LIBRARY_DIR says where the search
// must find the library.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nuvex/curand/generator.hpp"
#include "nuvex/curand/result.hpp"
#include "nuvex/curand/sys.hpp"
#include "test_support/expected.hpp"
#include "test_support/library_discovery.hpp"

namespace curand = nuvex::curand;
namespace sys = nuvex::curand::sys;

namespace {

TEST(CurandLibrary, SearchFindsItByACandidateNameAndEveryListedEntryBinds) {
  test_support::expect_found_by_search_with_every_entry(sys::culib(), sys::entry_names, {"curand"},
                                                       test_support::expected("NUVEX_EXPECTED_LIBRARY_DIR"));
  const auto version = curand::result::get_version();
  ASSERT_TRUE(version) << version.error().to_string();
  // Integer division drops the last three digits, so 10300 gives 10 and any release of major
  // version 10 passes.
  EXPECT_EQ(*version / 1000, 10) << *version;
}

// Each call creates a fresh generator, so equal seeds are compared from the start of their
// sequences. The checks are EXPECT because ASSERT needs a function returning void.
std::vector<unsigned int> numbers_for(unsigned long long seed, curand::curandRngType_t type) {
  auto generator = curand::HostGenerator::create(type);
  EXPECT_TRUE(generator) << generator.error().to_string();
  // The failure is already recorded above. Returning an empty vector avoids using a generator that
  // does not exist.
  if (!generator) return {};
  EXPECT_TRUE(generator->set_seed(seed));
  std::vector<unsigned int> numbers(64);
  const auto generated = generator->generate(numbers);
  EXPECT_TRUE(generated) << generated.error().to_string();
  return numbers;
}

TEST(CurandHostGenerator, TheSameSeedGivesTheSameNumbersAndAnotherSeedOthers) {
  for (const auto type : {curand::CURAND_RNG_PSEUDO_DEFAULT, curand::CURAND_RNG_PSEUDO_PHILOX4_32_10,
                          curand::CURAND_RNG_PSEUDO_MRG32K3A}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto first = numbers_for(1234, type);
    EXPECT_EQ(numbers_for(1234, type), first);
    EXPECT_NE(numbers_for(1235, type), first);
    // A buffer filled with one constant would pass the repeatability check. At most 63 of the 64
    // numbers can differ from the first, and more than half of them must.
    EXPECT_GT(std::ranges::count_if(first, [&](unsigned int n) { return n != first[0]; }), 32);
  }
}

TEST(CurandHostGenerator, UniformAndNormalValuesAndTheOddNormalCount) {
  auto generator = curand::HostGenerator::create();
  ASSERT_TRUE(generator);
  std::vector<float> uniform(1000);
  ASSERT_TRUE(generator->generate_uniform(uniform));
  // The interval is open at zero and closed at one, so a caller may take the logarithm of a value
  // without a zero check.
  EXPECT_TRUE(std::ranges::all_of(uniform, [](float u) { return u > 0.0f && u <= 1.0f; }));
  std::vector<float> normal(1000);
  ASSERT_TRUE(generator->generate_normal(normal, 5.0f, 0.5f));
  double mean = 0;
  for (float value : normal) mean += value / normal.size();
  // With a deviation of 0.5 over 1000 values the mean has a standard error of about 0.016, so the
  // tolerance of 0.1 is roughly six standard errors.
  EXPECT_NEAR(mean, 5.0, 0.1);
  // The default generator makes normals in pairs, so three is refused where the 1000 above was
  // accepted.
  std::vector<float> odd(3);
  const auto refused = generator->generate_normal(odd, 0.0f, 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "CurandError(CURAND_STATUS_LENGTH_NOT_MULTIPLE, \"the length is not a multiple of the "
            "dimensions of the generator\")");
}

// Only the generators that make normals in pairs refuse an odd count.
TEST(CurandHostGenerator, OnlyXorwowAndMrg32k3aRefuseAnOddCountOfNormals) {
  struct Case {
    curand::curandRngType_t type;
    bool refuses_odd;
  };
  // The default row expects the same as the XORWOW row.
  const Case cases[] = {
      {curand::CURAND_RNG_PSEUDO_DEFAULT, true},       {curand::CURAND_RNG_PSEUDO_XORWOW, true},
      {curand::CURAND_RNG_PSEUDO_MRG32K3A, true},      {curand::CURAND_RNG_PSEUDO_MTGP32, false},
      {curand::CURAND_RNG_PSEUDO_MT19937, false},      {curand::CURAND_RNG_PSEUDO_PHILOX4_32_10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    auto generator = curand::HostGenerator::create(c.type);
    ASSERT_TRUE(generator) << generator.error().to_string();
    std::vector<float> odd(3), even(4);
    // Both counts run on the same generator, odd first. For the refusing types the even call
    // therefore also shows that a refusal leaves the generator usable.
    const auto odd_done = generator->generate_normal(odd, 0.0f, 1.0f);
    const auto even_done = generator->generate_normal(even, 0.0f, 1.0f);
    // A refusing type must give exactly the length error for three values and succeed for four.
    // For the others the two results are compared whole, so both must succeed or both must carry
    // the same error.
    if (c.refuses_odd) {
      ASSERT_FALSE(odd_done);
      EXPECT_EQ(odd_done.error().code, curand::CURAND_STATUS_LENGTH_NOT_MULTIPLE);
      EXPECT_TRUE(even_done) << even_done.error().to_string();
    } else {
      // The count makes no difference (12.6's host MT19937 makes no normals
      // at all, of either count).
      EXPECT_EQ(odd_done, even_done);
    }
  }
}

TEST(CurandDeviceGenerator, WithoutAUsableDriverCreationFailsWithACurandStatus) {
  // The failure must come from creation itself, before there is a generator to fill anything with.
  const auto generator = curand::DeviceGenerator::create();
  ASSERT_FALSE(generator);
  EXPECT_EQ(generator.error().to_string(),
            "CurandError(CURAND_STATUS_INITIALIZATION_FAILED, \"CUDA could not be initialised\")");
  // A second attempt must report the same status, so the first failure leaves nothing behind that
  // changes the answer.
  EXPECT_EQ(curand::DeviceGenerator::create().error(), generator.error());
}

TEST(CurandError, ACodeOutsideTheEnumerationIsNamedByItsValue) {
  // No enumerator has the value 7, so the text keeps the number for whoever has to look it up.
  EXPECT_EQ(curand::CurandError{static_cast<curand::curandStatus_t>(7)}.to_string(),
            "CurandError(curandStatus_t(7), \"unknown cuRAND status\")");
}

}  // namespace
