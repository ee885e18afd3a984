// Counter-based random numbers for the kernels: every value is a pure function
// of (seed, item, block, purpose), so results never depend on which thread or
// block runs first. Philox4x32-10 keyed by a hash of the 32 seed bytes, and
// deviates built from integer arithmetic plus at most one rounding, so the
// host and the device draw bit-identical numbers.
#pragma once

#include <stdint.h>

#include "vector_search_kernels/host_device.h"

namespace vector_search_kernels {

struct Words4 {
  uint32_t w[4];
};

// What a draw is for; separates the streams of one item.
enum Purpose : uint32_t {
  purpose_cluster_centre = 1,
  purpose_cluster_spread = 2,
  purpose_cluster_weight = 3,
  purpose_database_cluster = 4,
  purpose_database_component = 5,
  purpose_query_cluster = 6,
  purpose_query_component = 7,
};

// 96 bits of seed material: the Philox key and the counter's fourth word.
struct SeedKey {
  uint32_t key0, key1, counter3;
};

VS_HOST_DEVICE inline uint64_t mix64(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// Byte-wise reads keep the key independent of alignment and byte order.
VS_HOST_DEVICE inline SeedKey seed_key(const uint8_t* seed) {
  uint64_t first = 0x243F6A8885A308D3ull;
  uint64_t second = 0x13198A2E03707344ull;
  for (int word = 0; word < 4; ++word) {
    uint64_t value = 0;
    for (int byte = 7; byte >= 0; --byte) value = (value << 8) | seed[word * 8 + byte];
    first = mix64(first ^ value);
    second = mix64(second + value * 0x9E3779B97F4A7C15ull);
  }
  return SeedKey{static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                 static_cast<uint32_t>(second ^ (second >> 32))};
}

VS_HOST_DEVICE inline Words4 philox4x32_10(Words4 counter, uint32_t key0, uint32_t key1) {
  for (int round = 0; round < 10; ++round) {
    const uint64_t product0 = static_cast<uint64_t>(0xD2511F53u) * counter.w[0];
    const uint64_t product1 = static_cast<uint64_t>(0xCD9E8D57u) * counter.w[2];
    const uint32_t hi0 = static_cast<uint32_t>(product0 >> 32), lo0 = static_cast<uint32_t>(product0);
    const uint32_t hi1 = static_cast<uint32_t>(product1 >> 32), lo1 = static_cast<uint32_t>(product1);
    counter = Words4{{hi1 ^ counter.w[1] ^ key0, lo1, hi0 ^ counter.w[3] ^ key1, lo0}};
    key0 += 0x9E3779B9u;
    key1 += 0xBB67AE85u;
  }
  return counter;
}

// 128 random bits for block `block` of item `item` drawn for `purpose`.
VS_HOST_DEVICE inline Words4 random_words(const SeedKey& key, uint32_t item, uint32_t block,
                                          Purpose purpose) {
  return philox4x32_10(Words4{{item, block, static_cast<uint32_t>(purpose), key.counter3}},
                       key.key0, key.key1);
}

// Uniform in [0, 1): the top 24 bits scaled, exact in f32.
VS_HOST_DEVICE inline float unit_uniform(uint32_t bits) {
  return static_cast<float>(bits >> 8) * (1.0f / 16777216.0f);
}

// Mean 0, variance 1, close to normal: the sum of four 16-bit uniforms
// (Irwin-Hall), centred and scaled. The sum and its centring are exact
// integers, so the only rounding is the final multiply; no transcendental
// function whose last bits differ between math libraries is involved.
VS_HOST_DEVICE inline float standard_deviate(uint32_t low, uint32_t high) {
  const int32_t sum = static_cast<int32_t>((low & 0xFFFFu) + (low >> 16) + (high & 0xFFFFu) +
                                           (high >> 16));
  // Mean of the sum is 2 * 65535; its standard deviation is 65536 / sqrt(3)
  // (to within 2^-32 relative).
  const float sqrt3_over_65536 = 1.7320508075688772f / 65536.0f;
  return static_cast<float>(sum - 2 * 65535) * sqrt3_over_65536;
}

}  // namespace vector_search_kernels
