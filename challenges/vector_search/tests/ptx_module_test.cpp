// Generation and evaluation on the kernels' own PTX, run by the substitute
// driver: the build's CUDA 12 PTX and NVRTC 12.6's output compiled now give
// every database and query vector and every score bit for bit as the CPU
// image does, with the fuel-checked launches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "nuvex/layer_counters.hpp"
#include "nuvex/nvrtc/program.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

namespace vector_search {
namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "a|b" gives "a" and "b". An empty piece between two separators is kept, a separator at the very
// end adds none, and an empty input gives no parts.
std::vector<std::string> split(const std::string& joined, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(joined);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The kernels' source compiled by NVRTC 12.6 through our binding, as a host
// compiling at run time has it.
std::string runtime_compiled_ptx() {
  // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and an
  // empty string goes back, which the caller has to check.
  auto program = nuvex::nvrtc::NvrtcProgram::create(read_file(VECTOR_SEARCH_KERNEL_SOURCE), "vector_search_kernels.cu");
  EXPECT_TRUE(program) << program.error().to_string();
  if (!program) return {};
  auto compiled = program->compile(split(VECTOR_SEARCH_KERNEL_NVRTC_OPTIONS, '|'));
  EXPECT_TRUE(compiled) << (compiled ? std::string() : compiled.error().to_string());
  auto ptx = program->ptx();
  EXPECT_TRUE(ptx);
  return ptx ? *ptx : std::string();
}

// The bytes run 1, 4, 7 and so on, different from each other until the cast wraps at index 85, so
// a kernel that mixed up the order of the seed bytes would be working from another seed.
Seed counting_seed() {
  Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 3 + 1);
  return seed;
}

// What a module makes of one track: the buffers and the score of a fixed
// solution, as bits, and the kernels launched.
struct Outcome {
  // Bits rather than floats: a float comparison would take 0.0 and -0.0 as equal and a NaN as
  // different from itself.
  std::vector<uint32_t> database, queries;
  uint32_t score_bits = 0;
  std::vector<std::string> kernels;
};

class PtxModuleTest : public testing::GpuTest {
 protected:
  // The base SetUp calls this, so the fixture's stream, which run clones for generation and
  // evaluation, is the fuel-checked one.
  nuvex::Share<nuvex::CudaStream> make_stream() override { return nuvex::fuel_check_stream(context); }
  void TearDown() override {
    nuvex::layer_counters::take_fuel_used();
    GpuTest::TearDown();
  }

  nuvex::Share<nuvex::CudaModule> load_text(const std::string& text) {
    auto loaded = nuvex::load_module(context, nuvex::Ptx::from_src(text));
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return std::move(*loaded);
  }

  Outcome run(const nuvex::Share<nuvex::CudaModule>& on, uint32_t num_queries) {
    Outcome outcome;
    // The log is cleared first so that the kernels collected at the end belong to this run alone.
    subdrv_call_log_clear();
    auto challenge = generate_instance(counting_seed(), Track{num_queries}, on.clone(), stream.clone());
    EXPECT_TRUE(challenge) << challenge.error().message();
    if (!challenge) return outcome;
    // A failed copy is recorded and gives an empty vector, which is why the test checks the size
    // of the reference before comparing.
    const auto as_bits = [&](const nuvex::CudaSlice<float>& buffer) {
      auto host = nuvex::memcpy_dtov<float>(stream, buffer);
      EXPECT_TRUE(host);
      std::vector<uint32_t> bits;
      for (float v : host ? *host : std::vector<float>{}) bits.push_back(std::bit_cast<uint32_t>(v));
      return bits;
    };
    outcome.database = as_bits(challenge->database_vectors());
    outcome.queries = as_bits(challenge->query_vectors());
    Solution solution;
    // The indexes are spread over the database and stay below its size: for 7 queries and 700
    // vectors they are 0, 219, 438, 657, 176, 395 and 614.
    for (uint32_t i = 0; i < num_queries; ++i) solution.indexes.push_back((i * 7919u) % challenge->database_size());
    const auto score = evaluate_average_distance(*challenge, solution, on.clone(), stream.clone());
    EXPECT_TRUE(score) << score.error().message();
    if (score) outcome.score_bits = std::bit_cast<uint32_t>(*score);
    for (const SubdrvCall& call : testing::call_log()) {
      // Calls that launch no kernel carry no name and are passed over; the names stay in launch
      // order.
      if (call.kernel_name) outcome.kernels.push_back(call.kernel_name);
    }
    return outcome;
  }
};

TEST_F(PtxModuleTest, EveryVectorAndScoreIsTheImagesForEachTrack) {
  const std::string runtime_ptx = runtime_compiled_ptx();
  ASSERT_FALSE(runtime_ptx.empty());
  struct Source {
    const char* name;
    nuvex::Share<nuvex::CudaModule> module;
  };
  std::vector<Source> sources;
  sources.push_back({"the build's CUDA 12 PTX", load_image(VECTOR_SEARCH_CUDA12_PTX_PATH)});
  sources.push_back({"NVRTC 12.6 at run time", load_text(runtime_ptx)});
  for (uint32_t num_queries : {7u, 100u}) {
    SCOPED_TRACE(num_queries);
    // The CPU image loaded by the fixture is the reference for both PTX sources.
    const Outcome image = run(module, num_queries);
    // Two empty buffers would compare equal, so the reference must have its full size: 175,000
    // floats for 7 queries.
    ASSERT_EQ(image.database.size(), size_t{num_queries} * 100 * 250);
    // On the fuel-checked stream each kernel is followed by a finalize_kernel launch.
    EXPECT_EQ(image.kernels, (std::vector<std::string>{"generate_clusters", "finalize_kernel", "generate_vectors",
                                                       "finalize_kernel", "evaluate_total_distance",
                                                       "finalize_kernel"}));
    for (const Source& source : sources) {
      SCOPED_TRACE(source.name);
      const Outcome ptx = run(source.module, num_queries);
      // Comparing inside EXPECT_TRUE keeps the elements of these large vectors out of a failure
      // message.
      EXPECT_TRUE(ptx.database == image.database) << "database vectors differ";
      EXPECT_TRUE(ptx.queries == image.queries) << "query vectors differ";
      EXPECT_EQ(ptx.score_bits, image.score_bits);
      EXPECT_EQ(ptx.kernels, image.kernels);
    }
  }
}

TEST_F(PtxModuleTest, TheOutOfFuelVerdictComesFromThePtxFinalizeKernel) {
  auto ptx = load_image(VECTOR_SEARCH_CUDA12_PTX_PATH);
  set_module_global(ptx, "fuel_budget", uint64_t{10});
  // One unit more than the budget of 10 is charged before generation starts, so the verdict does
  // not depend on how much the kernels themselves use.
  nuvex::layer_counters::charge(11, 0);
  const auto challenge = generate_instance(counting_seed(), Track{7}, ptx.clone(), stream.clone());
  ASSERT_FALSE(challenge);
  EXPECT_EQ(testing::driver_code(challenge), QEV_ERROR_OUT_OF_FUEL);
  set_module_global(ptx, "fuel_budget", UINT64_MAX);
}

// nvcc 13's PTX (ISA 9.0) is for CUDA 13 drivers; the emulated driver is 12.6.
TEST_F(PtxModuleTest, Cuda13PtxIsRefusedByACuda12Driver) {
  // load_module is called directly because load_image records a refusal as a test failure.
  auto loaded = nuvex::load_module(context, nuvex::Ptx::from_file(VECTOR_SEARCH_CUDA13_PTX_PATH));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, CUDA_ERROR_UNSUPPORTED_PTX_VERSION);
}

}  // namespace
}  // namespace vector_search
