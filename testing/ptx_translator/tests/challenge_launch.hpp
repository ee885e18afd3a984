// The challenge's kernels launched from their PTX with the parameters and
// shapes that image_launch.h uses for the CPU image, for the comparison test
// and the benchmark.
#pragma once

#include <optional>
#include <string>

#include "image_launch.h"
#include "ptx_launch.hpp"

namespace ptx_test {

struct PtxInstance {
  const ptx::Module& module;
  vector_search_image::Instance& data;
  unsigned workers = 4;

  // False when a kernel faulted.
  bool run(std::string_view kernel, uint32_t grid, uint32_t block, std::vector<void*> params) {
    return !launch(kernel_named(module, kernel), {grid, 1, 1}, {block, 1, 1}, std::move(params), 0, workers);
  }

  bool generate_clusters() {
    using vector_search_image::Instance;
    DeviceAddress seed(data.seed.data()), a(data.centres.data()), b(data.spreads.data()), w(data.weights.data());
    float centre_range = 6.4510803f, max_spread = 0.2f, min_spread = 0.05f;
    uint32_t dims = Instance::vector_dims;
    bool ok = run("generate_clusters", vector_search_image::blocks_for(data.num_clusters), 1024,
                  {&seed, &centre_range, &dims, &max_spread, &min_spread, &data.num_clusters, &a, &b, &w});
    data.bounds = vector_search_image::cluster_bounds(data.weights);
    return ok;
  }

  bool generate_vectors() {
    using vector_search_image::Instance;
    DeviceAddress seed(data.seed.data()), a(data.centres.data()), b(data.spreads.data());
    DeviceAddress bounds(data.bounds.data()), database(data.database.data()), queries(data.queries.data());
    uint32_t dims = Instance::vector_dims;
    return run("generate_vectors", vector_search_image::blocks_for(data.database_size), 1024,
               {&seed, &data.database_size, &data.num_queries, &dims, &data.num_clusters, &bounds, &a, &b,
                &database, &queries});
  }

  bool generate() { return generate_clusters() && generate_vectors(); }

  std::optional<std::pair<float, uint32_t>> evaluate(const std::vector<uint64_t>& indexes) {
    using vector_search_image::Instance;
    float total = 0.0f;
    uint32_t error_code = 0;
    DeviceAddress queries(data.queries.data()), database(data.database.data()), index(indexes.data()),
        total_buffer(&total), error_buffer(&error_code);
    uint32_t dims = Instance::vector_dims, size = data.database_size, count = data.num_queries;
    if (!run("evaluate_total_distance", 1, 1,
             {&dims, &size, &count, &queries, &database, &index, &total_buffer, &error_buffer}))
      return std::nullopt;
    return std::pair{total, error_code};
  }
};

}  // namespace ptx_test
