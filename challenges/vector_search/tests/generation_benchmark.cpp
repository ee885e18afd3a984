// How long generate_instance takes on the substitute driver for a track
// (default 1000 queries), beside the same two kernels run directly from the
// CPU image, so the ratio shows what the host side and the driver add.
//   vector_search_generation_benchmark [num_queries] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "image_launch.h"
#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "test_support/timing.hpp"
#include "vector_search/cluster_count.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

using test_support::seconds;
using test_support::median;

int main(int argc, char** argv) {
  using namespace vector_search;
  // atoi reads text that is not a number as 0. The run count is raised to at least 1, so the loops
  // below leave at least one timing in every series for median.
  const uint32_t num_queries = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Seed seed{};

  auto context = nuvex::CudaContext::create(0);
  if (!context) return std::fprintf(stderr, "no context: %s\n", context.error().to_string().c_str()), 1;
  auto stream = nuvex::new_stream(*context);
  auto module = nuvex::load_module(*context, nuvex::Ptx::from_file(VECTOR_SEARCH_IMAGE_PATH));
  if (!stream || !module) return std::fprintf(stderr, "no stream or module\n"), 1;

  std::vector<double> generation, evaluation;
  for (int run = 0; run < runs; ++run) {
    // A Result needs some state before the timed lambda assigns it, so it starts as an error. It
    // is declared outside the lambda to keep the challenge for the evaluation below.
    rt::Result<Challenge> challenge = std::unexpected(rt::Error("not generated"));
    generation.push_back(seconds([&] {
      challenge = generate_instance(seed, Track{num_queries}, module->clone(), stream->clone());
    }));
    if (!challenge) return std::fprintf(stderr, "%s\n", challenge.error().message().c_str()), 1;
    // Query q is answered with database vector q. The index is in range because the database has
    // 100 vectors per query; only the time matters here, not the score.
    Solution solution{std::vector<uint64_t>(num_queries)};
    for (uint32_t q = 0; q < num_queries; ++q) solution.indexes[q] = q;
    evaluation.push_back(seconds([&] {
      // A return here would only leave the lambda, so a failed evaluation ends the process
      // instead.
      if (!evaluate_average_distance(*challenge, solution, module->clone(), stream->clone())) std::exit(1);
    }));
  }

  // hardware_concurrency may return 0 when the count is unknown; one worker is used then.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With the default 1000 queries the database has 100,000 vectors.
  const uint32_t clusters = cluster_count(seed, num_queries * 100);
  vector_search_image::LoadedImage image;
  std::vector<double> direct;
  for (int run = 0; run < runs; ++run) {
    // Timed with its zero-filled buffers, as generation's are.
    direct.push_back(seconds([&] {
      vector_search_image::Instance instance(std::vector<uint8_t>(32, 0), num_queries, clusters);
      // The image is loaded once, outside the timing, and clusters are generated before vectors,
      // the order in which the driver path launches the two kernels.
      instance.generate_clusters(image, cores);
      instance.generate_vectors(image, cores);
    }));
  }

  std::printf("track num_queries=%u: %u database vectors, %u clusters; median of %d runs\n",
              num_queries, num_queries * 100, clusters, runs);
  std::printf("generate_instance on the substitute driver: %8.4f s\n", median(generation));
  std::printf("the two kernels run directly, %2u workers:   %8.4f s\n", cores, median(direct));
  // Medians of 0.30 s and 0.20 s would print 1.50: half as much again on top of the kernels.
  std::printf("ratio generate_instance / direct kernels:   %8.2f\n", median(generation) / median(direct));
  std::printf("evaluate_average_distance:                  %8.4f s\n", median(evaluation));
  return 0;
}
