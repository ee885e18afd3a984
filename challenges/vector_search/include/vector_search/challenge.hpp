// Challenge: one generated instance. It owns its two device buffers (released
// with it) and never changes once made. vector_dims is always 250 and
// database_size is num_queries * 100 (a 32-bit product); the buffers hold
// database_size * vector_dims and num_queries * vector_dims f32 values.
#pragma once

#include <cstdint>

#include "nuvex/driver/safe/slice.hpp"
#include "vector_search/seed.hpp"
#include "vector_search/track.hpp"

namespace vector_search {

class Challenge {
 public:
  // Panics if a buffer's length breaks the invariants above.
  Challenge(const Seed& seed, uint32_t num_queries, nuvex::CudaSlice<float> database_vectors,
            nuvex::CudaSlice<float> query_vectors);

  Challenge(Challenge&&) noexcept = default;
  Challenge& operator=(Challenge&&) = default;  // releases the old buffers, which may panic
  Challenge(const Challenge&) = delete;
  Challenge& operator=(const Challenge&) = delete;

  const Seed& seed() const noexcept { return seed_; }
  uint32_t num_queries() const noexcept { return num_queries_; }
  uint32_t vector_dims() const noexcept { return vector_dims_; }
  uint32_t database_size() const noexcept { return database_size_; }
  const nuvex::CudaSlice<float>& database_vectors() const noexcept { return database_vectors_; }
  const nuvex::CudaSlice<float>& query_vectors() const noexcept { return query_vectors_; }

 private:
  Seed seed_;
  uint32_t num_queries_;
  uint32_t vector_dims_;
  uint32_t database_size_;
  nuvex::CudaSlice<float> database_vectors_;
  nuvex::CudaSlice<float> query_vectors_;
};

}  // namespace vector_search
