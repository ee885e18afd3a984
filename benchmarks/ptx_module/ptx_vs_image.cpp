// The vector-search kernels run from their PTX against the CPU image, side by
// side in one run: the time to generate an instance and score a solution for
// each track, and the time to compile (JIT) the PTX module.
//   ptx_module_benchmark [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "test_support/timing.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

using test_support::seconds;
using test_support::median;

namespace {

// Ends the process with status 1, while a bad command line gives 2. As it never returns, callers
// can use a result right after checking it.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ptx_module_benchmark: %s\n", what.c_str());
  std::exit(1);
}

nuvex::Share<nuvex::CudaModule> load(const nuvex::Share<nuvex::CudaContext>& context, const char* path) {
  auto module = nuvex::load_module(context, nuvex::Ptx::from_file(path));
  if (!module) fail(std::string("loading ") + path + ": " + module.error().to_string());
  return std::move(*module);
}

// Generation, then the score of a fixed solution: one host job's GPU work.
double generate_and_score(const nuvex::Share<nuvex::CudaModule>& module, const nuvex::Share<nuvex::CudaStream>& stream,
                          uint32_t num_queries) {
  using namespace vector_search;
  // The timed span covers generation, filling the solution, scoring and the release of the
  // challenge's buffers at the end of the lambda.
  return seconds([&] {
    // The seed is the same in every run, so both modules build from equal input. The callee
    // consumes the shares it gets, hence the clones.
    auto challenge = generate_instance(Seed{}, Track{num_queries}, module.clone(), stream.clone());
    if (!challenge) fail(challenge.error().message());
    Solution solution{std::vector<uint64_t>(num_queries)};
    // Query q names database vector q. This is always in range, as the database has 100 vectors
    // per query: with 100 queries, indexes 0 to 99 out of 10,000.
    for (uint32_t q = 0; q < num_queries; ++q) solution.indexes[q] = q;
    if (auto score = evaluate_average_distance(*challenge, solution, module.clone(), stream.clone()); !score) {
      fail(score.error().message());
    }
  });
}

constexpr const char* kUsage =
    "usage: ptx_module_benchmark [RUNS]\n"
    "Prints the JIT time of the vector-search kernels' PTX module and the time to generate an\n"
    "instance and score a solution from the PTX against the CPU image, medians of RUNS runs\n"
    "(default 3).\n"
    "  --help  print this and exit\n";

// The run count, or 0 for a bad command line.
int runs_of(int argc, char** argv) {
  if (argc == 1) return 3;
  char* end = nullptr;
  const long runs = std::strtol(argv[1], &end, 10);
  // An empty text, trailing characters as in "5x" and extra arguments are all refused. A number
  // too large for long is clamped by strtol and then fails the upper limit. Since 0 is out of
  // range, it can stand for the error.
  if (argc > 2 || *argv[1] == '\0' || *end != '\0' || runs < 1 || runs > 1000) return 0;
  return static_cast<int>(runs);
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before runs_of, which would reject "--help" as a number.
  if (argc == 2 && std::string_view(argv[1]) == "--help") return std::fputs(kUsage, stdout), 0;
  const int runs = runs_of(argc, argv);
  if (runs == 0) {
    std::fprintf(stderr, "ptx_module_benchmark: RUNS is a whole number from 1 to 1000, not '%s'\n%s",
                 argc > 2 ? argv[2] : argv[1], kUsage);
    return 2;
  }
  auto context = nuvex::CudaContext::create(0);
  if (!context) fail("no context: " + context.error().to_string());
  auto stream = nuvex::new_stream(*context);
  if (!stream) fail("no stream");

  std::vector<double> jit;
  for (int run = 0; run < runs; ++run) {
    // The returned share is dropped inside the lambda, so its release is part of the measured
    // time.
    jit.push_back(seconds([&] { load(*context, VECTOR_SEARCH_CUDA12_PTX_PATH); }));
  }
  // Both modules are loaded once, outside the timed runs, so loading does not count towards the
  // figures below.
  const auto image = load(*context, VECTOR_SEARCH_IMAGE_PATH);
  const auto ptx = load(*context, VECTOR_SEARCH_CUDA12_PTX_PATH);

  std::printf("vector-search kernels: PTX (%s) against the CPU image; median of %d runs\n",
              VECTOR_SEARCH_CUDA12_PTX_PATH, runs);
  std::printf("JIT of the PTX module (cuModuleLoad):        %8.1f ms   (goal: at most 250 ms)\n",
              median(jit) * 1000);
  std::printf("%-26s %12s %12s %8s\n", "generate + score", "image (s)", "PTX (s)", "PTX/image");
  for (uint32_t num_queries : {100u, 1000u}) {
    std::vector<double> on_image, on_ptx;
    for (int run = 0; run < runs; ++run) {
      // The two variants take turns within a run, so a slow drift in the machine's speed affects
      // both alike.
      on_image.push_back(generate_and_score(image, *stream, num_queries));
      on_ptx.push_back(generate_and_score(ptx, *stream, num_queries));
    }
    // A PTX median of 0.20 s against 0.16 s prints 1.25. The goals are only printed: missing one
    // does not change the exit status.
    std::printf("num_queries=%-14u %12.4f %12.4f %8.2f   (goal: at most 1.5)\n", num_queries, median(on_image),
                median(on_ptx), median(on_ptx) / median(on_image));
  }
  return 0;
}
