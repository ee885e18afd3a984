// The per-thread work of the four vector-search kernels, shared by the CUDA
// entry points and the CPU kernel image.
//
// The database: `num_clusters` clusters, each with a centre (table a) and a
// per-dimension standard deviation (table b), both row by row, and a weight.
// A vector picks its cluster by a uniform draw against the cumulative
// boundaries the host builds from the weights, then each component is
// centre + spread * deviate. Queries are drawn the same way from their own
// random streams. Vectors are stored row by row: vector i's components are
// contiguous. Each thread handles the items `thread`, `thread + thread_count`,
// ... so any launch shape covers every item.
#pragma once

#include <math.h>
#include <stdint.h>

#if !defined(__CUDACC__)
#include <atomic>
#endif

#include "vector_search_kernels/counter_rng.h"
#include "vector_search_kernels/host_device.h"

namespace vector_search_kernels {

// Cluster weights lie in [1, 1 + weight_variation): cluster sizes differ by up
// to that factor.
inline constexpr float weight_variation = 4.0f;

// One cluster row of both tables and its weight. Centre components are uniform
// in [-centre_range, centre_range); each dimension's standard deviation is
// uniform in centre_range * [min_spread_fraction, max_spread_fraction).
VS_HOST_DEVICE inline void generate_cluster(const SeedKey& key, uint32_t cluster,
                                            float centre_range, uint32_t vector_dims,
                                            float max_spread_fraction, float min_spread_fraction,
                                            float* cluster_vectors_a, float* cluster_vectors_b,
                                            float* cluster_weights) {
  const uint64_t row = static_cast<uint64_t>(cluster) * vector_dims;
  const float spread_width = max_spread_fraction - min_spread_fraction;
  for (uint32_t first = 0; first < vector_dims; first += 4) {
    const Words4 centre = random_words(key, cluster, first / 4, purpose_cluster_centre);
    const Words4 spread = random_words(key, cluster, first / 4, purpose_cluster_spread);
    for (uint32_t lane = 0; lane < 4 && first + lane < vector_dims; ++lane) {
      const float symmetric = 2.0f * unit_uniform(centre.w[lane]) - 1.0f;
      cluster_vectors_a[row + first + lane] = centre_range * symmetric;
      const float fraction = min_spread_fraction + spread_width * unit_uniform(spread.w[lane]);
      cluster_vectors_b[row + first + lane] = centre_range * fraction;
    }
  }
  const Words4 weight = random_words(key, cluster, 0, purpose_cluster_weight);
  cluster_weights[cluster] = 1.0f + weight_variation * unit_uniform(weight.w[0]);
}

VS_HOST_DEVICE inline void generate_clusters_thread(
    uint64_t thread, uint64_t thread_count, const uint8_t* seed, float centre_range,
    uint32_t vector_dims, float max_spread_fraction, float min_spread_fraction,
    uint32_t num_clusters, float* cluster_vectors_a, float* cluster_vectors_b,
    float* cluster_weights) {
  if (thread >= num_clusters) return;
  const SeedKey key = seed_key(seed);
  for (uint64_t cluster = thread; cluster < num_clusters; cluster += thread_count)
    generate_cluster(key, static_cast<uint32_t>(cluster), centre_range, vector_dims,
                     max_spread_fraction, min_spread_fraction, cluster_vectors_a,
                     cluster_vectors_b, cluster_weights);
}

// The cluster whose interval [bounds[k], bounds[k+1]) holds `draw`. Only the
// interior boundaries are compared, so the answer is a valid cluster even for
// boundaries that are not finite or not sorted.
VS_HOST_DEVICE inline uint32_t pick_cluster(const float* cluster_bounds, uint32_t num_clusters,
                                            float draw) {
  uint32_t low = 0, high = num_clusters - 1;  // answer in [low, high]
  while (low < high) {
    const uint32_t middle = low + (high - low + 1) / 2;
    if (cluster_bounds[middle] <= draw)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// The cluster vector `item` of a stream belongs to; num_clusters > 0.
VS_HOST_DEVICE inline uint32_t cluster_of(const SeedKey& key, uint32_t item,
                                          Purpose cluster_purpose, uint32_t num_clusters,
                                          const float* cluster_bounds) {
  const float draw = unit_uniform(random_words(key, item, 0, cluster_purpose).w[0]);
  return pick_cluster(cluster_bounds, num_clusters, draw);
}

VS_HOST_DEVICE inline void generate_vector(const SeedKey& key, uint32_t item,
                                           Purpose cluster_purpose, Purpose component_purpose,
                                           uint32_t vector_dims, uint32_t num_clusters,
                                           const float* cluster_bounds,
                                           const float* cluster_vectors_a,
                                           const float* cluster_vectors_b, float* vectors) {
  const uint64_t cluster_row =
      static_cast<uint64_t>(cluster_of(key, item, cluster_purpose, num_clusters, cluster_bounds)) *
      vector_dims;
  const float* centre = cluster_vectors_a + cluster_row;
  const float* spread = cluster_vectors_b + cluster_row;
  float* out = vectors + static_cast<uint64_t>(item) * vector_dims;
  for (uint32_t first = 0; first < vector_dims; first += 2) {
    const Words4 bits = random_words(key, item, first / 2, component_purpose);
    out[first] = centre[first] + spread[first] * standard_deviate(bits.w[0], bits.w[1]);
    if (first + 1 < vector_dims)
      out[first + 1] =
          centre[first + 1] + spread[first + 1] * standard_deviate(bits.w[2], bits.w[3]);
  }
}

VS_HOST_DEVICE inline void generate_vectors_thread(
    uint64_t thread, uint64_t thread_count, const uint8_t* seed, uint32_t database_size,
    uint32_t num_queries, uint32_t vector_dims, uint32_t num_clusters,
    const float* cluster_bounds, const float* cluster_vectors_a, const float* cluster_vectors_b,
    float* database_vectors, float* query_vectors) {
  // Without clusters there is nothing to draw from; the outputs stay zero.
  if (num_clusters == 0 || (thread >= database_size && thread >= num_queries)) return;
  const SeedKey key = seed_key(seed);
  for (uint64_t item = thread; item < database_size; item += thread_count)
    generate_vector(key, static_cast<uint32_t>(item), purpose_database_cluster,
                    purpose_database_component, vector_dims, num_clusters, cluster_bounds,
                    cluster_vectors_a, cluster_vectors_b, database_vectors);
  for (uint64_t item = thread; item < num_queries; item += thread_count)
    generate_vector(key, static_cast<uint32_t>(item), purpose_query_cluster,
                    purpose_query_component, vector_dims, num_clusters, cluster_bounds,
                    cluster_vectors_a, cluster_vectors_b, query_vectors);
}

VS_HOST_DEVICE inline float euclidean_distance(const float* a, const float* b,
                                               uint32_t vector_dims) {
  float squares = 0.0f;
  for (uint32_t d = 0; d < vector_dims; ++d) {
    const float difference = a[d] - b[d];
    squares += difference * difference;
  }
  return sqrtf(squares);
}

inline constexpr uint32_t evaluation_ok = 0;
inline constexpr uint32_t evaluation_invalid_index = 1;

// One thread does the whole evaluation, so the sum has a fixed order. An index
// is compared in 64 bits: one that names no database vector is refused, even
// if its low 32 bits would.
VS_HOST_DEVICE inline void evaluate_total_distance_thread(
    uint64_t thread, uint32_t vector_dims, uint32_t database_size, uint32_t num_queries,
    const float* query_vectors, const float* database_vectors, const uint64_t* index_buffer,
    float* total_distance, uint32_t* error_code) {
  if (thread != 0) return;
  double total = 0.0;  // a long f32 sum would drift
  for (uint32_t query = 0; query < num_queries; ++query) {
    const uint64_t index = index_buffer[query];
    if (index >= database_size) {
      *error_code = evaluation_invalid_index;
      return;
    }
    total += euclidean_distance(query_vectors + static_cast<uint64_t>(query) * vector_dims,
                                database_vectors + index * vector_dims, vector_dims);
  }
  *total_distance = static_cast<float>(total);
  *error_code = evaluation_ok;
}

struct FuelVerdict {
  uint64_t budget_left;
  uint64_t exhausted;  // 1 when the taken fuel overdrew the budget
};

VS_HOST_DEVICE inline FuelVerdict charge_fuel(uint64_t budget, uint64_t fuel_taken) {
  if (fuel_taken > budget) return FuelVerdict{0, 1};
  return FuelVerdict{budget - fuel_taken, 0};
}

// The words every fuel check shares. The device copy (nvcc, C++17) reads and
// writes them through volatile beside atomicCAS, as CUDA's memory model has
// it; the CPU copy runs checks on several host threads at once, where only
// atomic accesses keep those reads from racing with the compare-and-swap.
#if defined(__CUDACC__)
VS_HOST_DEVICE inline uint64_t load_shared_word(uint64_t* word) {
  return *static_cast<volatile uint64_t*>(word);
}

VS_HOST_DEVICE inline void store_shared_word(uint64_t* word, uint64_t value) {
  *static_cast<volatile uint64_t*>(word) = value;
}

// Replaces *word with `desired` if it still holds `expected`; returns what it held.
VS_HOST_DEVICE inline uint64_t compare_exchange(uint64_t* word, uint64_t expected,
                                                uint64_t desired) {
#if defined(__CUDA_ARCH__)
  return atomicCAS(reinterpret_cast<unsigned long long*>(word),
                   static_cast<unsigned long long>(expected),
                   static_cast<unsigned long long>(desired));
#else
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return expected;
#endif
}
#else
inline uint64_t load_shared_word(uint64_t* word) {
  return std::atomic_ref<uint64_t>(*word).load(std::memory_order_acquire);
}

inline void store_shared_word(uint64_t* word, uint64_t value) {
  std::atomic_ref<uint64_t>(*word).store(value, std::memory_order_release);
}

// Replaces *word with `desired` if it still holds `expected`; returns what it held.
inline uint64_t compare_exchange(uint64_t* word, uint64_t expected, uint64_t desired) {
  std::atomic_ref<uint64_t>(*word).compare_exchange_strong(
      expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
  return expected;
}
#endif

// Charges the device-side budget. Fuel checks on different streams may run at
// once, so the update is a compare-and-swap loop that loses no charge. Once a
// check has overdrawn the budget it stays spent: *fuel_overdrawn is set and
// every later check answers exhausted, whatever fuel it hands over, until the
// host refills fuel_budget and clears fuel_overdrawn.
VS_HOST_DEVICE inline void finalize_thread(uint64_t thread, uint64_t* fuel_budget,
                                           uint64_t* fuel_overdrawn, const uint64_t* fuel_taken,
                                           uint64_t* spare_word, uint64_t* fuel_exhausted) {
  if (thread != 0) return;
  if (load_shared_word(fuel_overdrawn) != 0) {
    *fuel_exhausted = 1;
    *spare_word = 0;
    return;
  }
  const uint64_t taken = *fuel_taken;
  uint64_t seen = load_shared_word(fuel_budget);
  FuelVerdict verdict;
  for (;;) {
    verdict = charge_fuel(seen, taken);
    const uint64_t held = compare_exchange(fuel_budget, seen, verdict.budget_left);
    if (held == seen) break;
    seen = held;
  }
  if (verdict.exhausted) store_shared_word(fuel_overdrawn, 1);
  *fuel_exhausted = verdict.exhausted;
  *spare_word = verdict.budget_left;
}

}  // namespace vector_search_kernels
