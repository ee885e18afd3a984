// Prints the fuel, signature movement and heap counts that the metered
// generation and evaluation charge, for a few tracks, on the substitute driver.
// Not a test: the figures depend on target and build.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "metering/counters.h"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

namespace {

struct Meter {
  int64_t fuel_before = __fuel_remaining;
  int64_t total_before = __total_memory_usage;
  int64_t charged() const { return fuel_before - __fuel_remaining; }
  int64_t allocated() const { return __total_memory_usage - total_before; }
};

}  // namespace

int main(int argc, char** argv) {
  const char* image = argc > 1 ? argv[1] : SUBSTITUTE_VECTOR_SEARCH_IMAGE;
  __fuel_remaining = INT64_MAX / 2;  // measure, never overdraw

  auto context = nuvex::CudaContext::create(0);
  if (!context) return std::fprintf(stderr, "%s\n", context.error().to_string().c_str()), 1;
  auto stream = nuvex::default_stream(*context);
  auto module = nuvex::load_module(*context, nuvex::Ptx::from_file(image));
  if (!module) return std::fprintf(stderr, "%s\n", module.error().to_string().c_str()), 1;

  std::printf("%12s %16s %16s %16s %16s\n", "num_queries", "generate fuel", "generate bytes",
              "evaluate fuel", "evaluate bytes");
  for (uint32_t num_queries : {1u, 10u, 100u, 1000u}) {
    const vector_search::Seed seed{};
    Meter generation;
    auto challenge = vector_search::generate_instance(seed, vector_search::Track{num_queries},
                                                      module->clone(), stream.clone());
    const int64_t generate_fuel = generation.charged(), generate_bytes = generation.allocated();
    if (!challenge) return std::fprintf(stderr, "%s\n", challenge.error().message().c_str()), 1;

    vector_search::Solution solution;
    solution.indexes.assign(num_queries, 0);
    Meter evaluation;
    auto average = vector_search::evaluate_average_distance(*challenge, solution, module->clone(),
                                                            stream.clone());
    if (!average) return std::fprintf(stderr, "%s\n", average.error().message().c_str()), 1;
    std::printf("%12" PRIu32 " %16" PRId64 " %16" PRId64 " %16" PRId64 " %16" PRId64 "\n",
                num_queries, generate_fuel, generate_bytes, evaluation.charged(),
                evaluation.allocated());
  }
  return 0;
}
