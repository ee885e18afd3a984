/*
 * Builds a Challenge from a query count and two device buffers, deriving the other sizes and
 * checking both buffer lengths against them.
 */
#include "mod.hpp"

#include "errors/panic.hpp"

namespace vector_search {

Challenge::Challenge(const Seed& seed, uint32_t num_queries,
                     nuvex::CudaSlice<float> database_vectors,
                     nuvex::CudaSlice<float> query_vectors)
    : seed_(seed),
      num_queries_(num_queries),
      vector_dims_(challenge_vector_dims),
      database_size_(num_queries * database_vectors_per_query),
      database_vectors_(std::move(database_vectors)),
      query_vectors_(std::move(query_vectors)) {
  // The checks read the members because the parameters have been moved from.
  RT_ASSERT(database_vectors_.len() == uint64_t{database_size_ * vector_dims_});
  RT_ASSERT(query_vectors_.len() == uint64_t{num_queries_ * vector_dims_});
}

}  // namespace vector_search
