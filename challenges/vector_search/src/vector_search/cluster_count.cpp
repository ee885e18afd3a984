#include "vector_search/cluster_count.hpp"

#include <cmath>

#include "vector_search/chacha12.hpp"

// The count must come out bit-identical on every target: no fused
// multiply-add may merge u * 0.05 + 1.
#pragma clang fp contract(off)

namespace vector_search {
namespace {

// Like a saturating float-to-integer cast: NaN and negatives give 0.
uint32_t to_u32_saturating(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t cluster_count(const Seed& seed, uint32_t database_size) {
  const float u = unit_float_from_word(chacha12_block(seed, 0, 0)[0]);
  const float jitter = u * 0.05f + 1.0f;
  const float quotient = static_cast<float>(database_size) / 700.0f;
  const float clusters = quotient + jitter;
  return to_u32_saturating(std::round(clusters));
}

std::vector<float> cluster_bounds(std::span<const float> weights) {
  float total = -0.0f;
  for (float weight : weights) total += weight;

  std::vector<float> bounds;
  bounds.reserve(weights.size() + 1);
  float running = 0.0f;
  for (float weight : weights) {
    bounds.push_back(running);
    running += weight / total;
  }
  // The running sum may miss 1 in the last bit; the last bound must be 1.
  bounds.push_back(1.0f);
  return bounds;
}

}  // namespace vector_search
