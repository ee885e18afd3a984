// The challenge's own PTX (nvcc 12.6's file) against the CPU kernel image:
// the same instance, byte for byte, from generation to evaluation.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "image_launch.h"
#include "ptx_launch.hpp"

namespace {

using ptx_test::DeviceAddress;
using vector_search_image::Instance;
using vector_search_image::LoadedImage;

std::string read_file(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Generation and evaluation as image_launch.h launches them, on the PTX.
struct PtxInstance {
  const ptx::Module& module;
  Instance& data;

  void run(std::string_view kernel, uint32_t grid, uint32_t block, std::vector<void*> params) {
    auto fault = ptx_test::launch(ptx_test::kernel_named(module, kernel), {grid, 1, 1}, {block, 1, 1}, params, 0, 4);
    ASSERT_FALSE(fault) << kernel << " faulted at line " << fault->line;
  }

  void generate() {
    DeviceAddress seed(data.seed.data()), a(data.centres.data()), b(data.spreads.data()), w(data.weights.data());
    float centre_range = 6.4510803f, max_spread = 0.2f, min_spread = 0.05f;
    uint32_t dims = Instance::vector_dims;
    run("generate_clusters", vector_search_image::blocks_for(data.num_clusters), 1024,
        {&seed, &centre_range, &dims, &max_spread, &min_spread, &data.num_clusters, &a, &b, &w});
    data.bounds = vector_search_image::cluster_bounds(data.weights);
    DeviceAddress bounds(data.bounds.data()), database(data.database.data()), queries(data.queries.data());
    run("generate_vectors", vector_search_image::blocks_for(data.database_size), 1024,
        {&seed, &data.database_size, &data.num_queries, &dims, &data.num_clusters, &bounds, &a, &b, &database,
         &queries});
  }

  std::pair<float, uint32_t> evaluate(const std::vector<uint64_t>& indexes) {
    float total = 0.0f;
    uint32_t error_code = 0;
    DeviceAddress queries(data.queries.data()), database(data.database.data()), index(indexes.data()),
        total_buffer(&total), error_buffer(&error_code);
    uint32_t dims = Instance::vector_dims, size = data.database_size, count = data.num_queries;
    run("evaluate_total_distance", 1, 1,
        {&dims, &size, &count, &queries, &database, &index, &total_buffer, &error_buffer});
    return {total, error_code};
  }
};

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(ChallengeModule, GeneratesAndEvaluatesAsTheImage) {
  auto module = ptx_test::compile_or_throw(read_file(CHALLENGE_PTX_PATH));
  const LoadedImage image;
  for (uint32_t num_queries : {10u, 100u}) {
    std::vector<uint8_t> seed(32);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 37 + num_queries);
    Instance expected(seed, num_queries, 12), actual(seed, num_queries, 12);
    expected.generate_clusters(image, 1);
    expected.generate_vectors(image, 4);
    PtxInstance ptx{*module, actual};
    ptx.generate();
    ASSERT_NE(expected.database, std::vector<float>(expected.database.size(), 0.0f));
    EXPECT_TRUE(same_bytes(expected.centres, actual.centres));
    EXPECT_TRUE(same_bytes(expected.spreads, actual.spreads));
    EXPECT_TRUE(same_bytes(expected.weights, actual.weights));
    EXPECT_TRUE(same_bytes(expected.database, actual.database));
    EXPECT_TRUE(same_bytes(expected.queries, actual.queries));
    // Indexes in range, and one out of range for the error path.
    std::vector<uint64_t> indexes(num_queries);
    for (uint32_t q = 0; q < num_queries; ++q) indexes[q] = (q * 7919u) % expected.database_size;
    auto want = expected.evaluate(image, indexes);
    auto got = ptx.evaluate(indexes);
    EXPECT_EQ(std::memcmp(&want.first, &got.first, sizeof(float)), 0) << want.first << " vs " << got.first;
    EXPECT_EQ(want.second, got.second);
    indexes[num_queries / 2] = expected.database_size;
    want = expected.evaluate(image, indexes);
    got = ptx.evaluate(indexes);
    EXPECT_EQ(want.second, got.second);
  }
}

}  // namespace
