// The host's part of the cluster layout: how many clusters an instance has
// (from the seed's one ChaCha12 draw) and the cumulative boundaries built from
// the cluster weights the device reports.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vector_search/seed.hpp"

namespace vector_search {

// database_size / 700 + (u * 0.05 + 1), in f32, rounded half away from zero,
// where u is the seed's first unit draw. At least 1 for every size.
uint32_t cluster_count(const Seed& seed, uint32_t database_size);

// num_weights + 1 entries: 0, then the running sum of weight / total, and
// exactly 1 last. No check of the weights: a zero or non-finite total gives
// non-finite interior entries.
std::vector<float> cluster_bounds(std::span<const float> weights);

}  // namespace vector_search
