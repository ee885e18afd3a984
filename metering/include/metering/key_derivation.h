// How block keys and the signature's start value follow from the build seed.
// Shared by the pass (keys) and the runtime (start value), so both depend on
// the source and the seed only.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace metering {

inline constexpr uint64_t kDefaultSeed = 0x9e3779b97f4a7c15ULL;

// A strong 64-bit finaliser: nearby inputs give unrelated-looking outputs.
constexpr uint64_t mix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a over a symbol name.
constexpr uint64_t hash_name(const char* name, size_t length) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Key of the block at `index` (position in its function) of the function
// whose (original, mangled) name hashes to `name_hash`. Never 0, so every
// charging block moves the signature.
constexpr uint64_t block_key(uint64_t seed, uint64_t name_hash, uint64_t index) {
  const uint64_t key = mix64(mix64(seed ^ name_hash) + index);
  return key != 0 ? key : 1;
}

// Start value of the process-wide signature; never 0.
constexpr uint64_t signature_start(uint64_t seed) {
  const uint64_t start = mix64(seed ^ 0x5349474e41545552ULL);
  return start != 0 ? start : 1;
}

}  // namespace metering
