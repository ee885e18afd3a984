#include "vector_search/generate.hpp"

#include <bit>
#include <span>
#include <string>

#include "mod.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "errors/panic.hpp"
#include "vector_search/cluster_count.hpp"

namespace vector_search {
namespace {

// Inputs of "generate_clusters"; their meaning is the kernel's.
constexpr float cluster_centre_range = 6.4510803f;
constexpr float cluster_max_spread = 0.2f;
constexpr float cluster_min_spread = 0.05f;
static_assert(std::bit_cast<uint32_t>(cluster_centre_range) == 0x40CE6F40u);
static_assert(std::bit_cast<uint32_t>(cluster_max_spread) == 0x3E4CCCCDu);
static_assert(std::bit_cast<uint32_t>(cluster_min_spread) == 0x3D4CCCCDu);

constexpr uint32_t threads_per_block = 1024;

uint32_t blocks_for(uint32_t threads) { return (threads + (threads_per_block - 1)) / threads_per_block; }

nuvex::LaunchConfig one_thread_per(uint32_t items) {
  return nuvex::LaunchConfig{{blocks_for(items), 1, 1}, {threads_per_block, 1, 1}, 0};
}

}  // namespace

// The kernels write num_queries * 100 * 250 values, so a size that wraps in
// 32 bits would give buffers smaller than what is written into them.
rt::Result<void> check_track(const Track& track) {
  if (track.num_queries == 0)
    return std::unexpected(rt::Error(
        "Invalid track: num_queries must be at least 1 (an instance without queries cannot be "
        "scored)"));
  if (track.num_queries > max_generated_queries)
    return std::unexpected(rt::Error(
        "Invalid track: num_queries " + std::to_string(track.num_queries) +
        " needs buffers of more than 4294967295 elements (at most " +
        std::to_string(max_generated_queries) + " queries)"));
  return {};
}

rt::Result<Challenge> generate_instance(const Seed& seed, const Track& track,
                                        nuvex::Share<nuvex::CudaModule> module,
                                        nuvex::Share<nuvex::CudaStream> stream) {
  // Declared first so that they are released last, the stream's first.
  const nuvex::Share<nuvex::CudaModule> module_share = std::move(module);
  const nuvex::Share<nuvex::CudaStream> stream_share = std::move(stream);

  if (auto refused = check_track(track); !refused) return std::unexpected(refused.error());
  uint32_t vector_dims = challenge_vector_dims;
  uint32_t num_queries = track.num_queries;
  uint32_t database_size = num_queries * database_vectors_per_query;
  uint32_t num_clusters = cluster_count(seed, database_size);
  // A cluster count fits comfortably once the database does (about one
  // cluster per 700 vectors); checked anyway since the tables depend on it.
  RT_ASSERT(uint64_t{num_clusters} * vector_dims <= UINT32_MAX);

  VS_TRY(generate_clusters, nuvex::load_function(module_share, "generate_clusters"));
  VS_TRY(generate_vectors, nuvex::load_function(module_share, "generate_vectors"));

  VS_TRY(seed_buffer, nuvex::memcpy_stod<uint8_t>(stream_share, std::span<const uint8_t>(seed)));
  VS_TRY(cluster_vectors_a, nuvex::alloc_zeros<float>(stream_share, num_clusters * vector_dims));
  VS_TRY(cluster_weights, nuvex::alloc_zeros<float>(stream_share, num_clusters));
  VS_TRY(cluster_vectors_b, nuvex::alloc_zeros<float>(stream_share, num_clusters * vector_dims));
  {
    float centre_range = cluster_centre_range;
    float max_spread = cluster_max_spread;
    float min_spread = cluster_min_spread;
    auto launch = nuvex::prepare_launch(stream_share, generate_clusters);
    launch.push_slice(seed_buffer);
    launch.push_value(centre_range);
    launch.push_value(vector_dims);
    launch.push_value(max_spread);
    launch.push_value(min_spread);
    launch.push_value(num_clusters);
    launch.push_slice_mut(cluster_vectors_a);
    launch.push_slice_mut(cluster_vectors_b);
    launch.push_slice_mut(cluster_weights);
    VS_CHECK(launch.launch(one_thread_per(num_clusters)));
  }
  VS_CHECK(stream_share->synchronize());

  VS_TRY(weights, nuvex::memcpy_dtov<float>(stream_share, cluster_weights));
  std::vector<float> bounds = cluster_bounds(weights);
  VS_TRY(cluster_bounds_buffer,
         nuvex::memcpy_stod<float>(stream_share, std::span<const float>(bounds)));

  VS_TRY(database_vectors, nuvex::alloc_zeros<float>(stream_share, vector_dims * database_size));
  VS_TRY(query_vectors, nuvex::alloc_zeros<float>(stream_share, vector_dims * num_queries));
  {
    auto launch = nuvex::prepare_launch(stream_share, generate_vectors);
    launch.push_slice(seed_buffer);
    launch.push_value(database_size);
    launch.push_value(num_queries);
    launch.push_value(vector_dims);
    launch.push_value(num_clusters);
    launch.push_slice(cluster_bounds_buffer);
    launch.push_slice(cluster_vectors_a);
    launch.push_slice(cluster_vectors_b);
    launch.push_slice_mut(database_vectors);
    launch.push_slice_mut(query_vectors);
    // Sized by the database alone: the same threads write the queries.
    VS_CHECK(launch.launch(one_thread_per(database_size)));
  }
  VS_CHECK(stream_share->synchronize());

  // Leaving releases, newest first: the bounds buffer, both host lists, the
  // cluster tables, the seed buffer, the functions, then the shares.
  return Challenge(seed, num_queries, std::move(database_vectors), std::move(query_vectors));
}

}  // namespace vector_search
