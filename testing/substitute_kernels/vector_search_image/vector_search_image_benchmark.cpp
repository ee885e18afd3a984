// How long the CPU kernel image takes to generate and evaluate a 1000-query
// instance (100000 x 250 database), on one worker and on all cores.
//   vector_search_image_benchmark [num_queries] [num_clusters]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "image_launch.h"
#include "test_support/timing.hpp"
#include "threads_start.h"

using vector_search_image::Instance;
using vector_search_image::LoadedImage;

using test_support::seconds;

namespace {

// FNV-1a over the bytes: equal on every target when the arithmetic is.
uint64_t fingerprint(const std::vector<float>& values) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (size_t i = 0; i < values.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t num_queries = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  // 144 clusters is what generation derives for 1000 queries from the zero seed.
  const uint32_t num_clusters = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 144;
  const unsigned cores =
      test_support::threads_start() ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  const LoadedImage loaded;
  Instance instance(std::vector<uint8_t>(32, 0), num_queries, num_clusters);
  std::printf("instance: %u queries, %u x %u database, %u clusters\n", num_queries,
              instance.database_size, Instance::vector_dims, num_clusters);
  const double clusters = seconds([&] { instance.generate_clusters(loaded, 1); });
  instance.generate_vectors(loaded, cores);  // first touch of the output pages, not timed
  const double vectors_one = seconds([&] { instance.generate_vectors(loaded, 1); });
  const double vectors_all = seconds([&] { instance.generate_vectors(loaded, cores); });
  std::vector<uint64_t> indexes(num_queries);
  for (uint32_t q = 0; q < num_queries; ++q) indexes[q] = q;
  const double evaluate = seconds([&] { (void)instance.evaluate(loaded, indexes); });
  std::printf("generate_clusters, 1 worker:      %8.4f s\n", clusters);
  std::printf("generate_vectors,  1 worker:      %8.4f s\n", vectors_one);
  std::printf("generate_vectors,  %2u workers:    %8.4f s (%.1fx)\n", cores, vectors_all,
              vectors_one / vectors_all);
  std::printf("evaluate_total_distance, 1 thread: %7.4f s\n", evaluate);
  std::printf("fingerprints: database %016llx, queries %016llx\n",
              static_cast<unsigned long long>(fingerprint(instance.database)),
              static_cast<unsigned long long>(fingerprint(instance.queries)));
}
