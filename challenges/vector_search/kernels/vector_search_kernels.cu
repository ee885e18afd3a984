// The vector-search kernel module: entry points that find their thread and
// hand it to the shared per-thread work. Built with -fmad=false so that the
// device rounds like the host (no fused multiply-adds).
#include <stdint.h>

#include "vector_search_kernels/thread_work.h"

namespace vsk = vector_search_kernels;

// The device-side fuel budget that finalize_kernel charges; starts unlimited.
// fuel_overdrawn is set once a check overdraws it and keeps later checks
// exhausted.
__device__ uint64_t fuel_budget = UINT64_MAX;
__device__ uint64_t fuel_overdrawn = 0;

namespace {

__device__ uint64_t global_thread() {
  return static_cast<uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}

__device__ uint64_t grid_threads() { return static_cast<uint64_t>(gridDim.x) * blockDim.x; }

}  // namespace

extern "C" __global__ void generate_clusters(const uint8_t* seed_buffer, float centre_range,
                                             uint32_t vector_dims, float max_spread_fraction,
                                             float min_spread_fraction, uint32_t num_clusters,
                                             float* cluster_vectors_a, float* cluster_vectors_b,
                                             float* cluster_weights) {
  vsk::generate_clusters_thread(global_thread(), grid_threads(), seed_buffer, centre_range,
                                vector_dims, max_spread_fraction, min_spread_fraction,
                                num_clusters, cluster_vectors_a, cluster_vectors_b,
                                cluster_weights);
}

extern "C" __global__ void generate_vectors(const uint8_t* seed_buffer, uint32_t database_size,
                                            uint32_t num_queries, uint32_t vector_dims,
                                            uint32_t num_clusters, const float* cluster_bounds,
                                            const float* cluster_vectors_a,
                                            const float* cluster_vectors_b,
                                            float* database_vectors, float* query_vectors) {
  vsk::generate_vectors_thread(global_thread(), grid_threads(), seed_buffer, database_size,
                               num_queries, vector_dims, num_clusters, cluster_bounds,
                               cluster_vectors_a, cluster_vectors_b, database_vectors,
                               query_vectors);
}

extern "C" __global__ void evaluate_total_distance(uint32_t vector_dims, uint32_t database_size,
                                                   uint32_t num_queries,
                                                   const float* query_vectors,
                                                   const float* database_vectors,
                                                   const uint64_t* index_buffer,
                                                   float* total_distance, uint32_t* error_code) {
  vsk::evaluate_total_distance_thread(global_thread(), vector_dims, database_size, num_queries,
                                      query_vectors, database_vectors, index_buffer,
                                      total_distance, error_code);
}

extern "C" __global__ void finalize_kernel(uint64_t* fuel_taken, uint64_t* spare_word,
                                           uint64_t* fuel_exhausted) {
  vsk::finalize_thread(global_thread(), &fuel_budget, &fuel_overdrawn, fuel_taken, spare_word,
                       fuel_exhausted);
}
