// Instance generation: a Challenge from a seed and a track, built on the GPU by
// the kernels "generate_clusters" and "generate_vectors" of the given module,
// all work queued on the given stream. Both shares are released before it
// returns. Driver failures come back as their DriverError, unchanged.
//
// Refused up front, before any GPU work: num_queries 0 (an instance nobody
// can score) and tracks whose buffer sizes do not fit 32 bits (above
// max_generated_queries).
#pragma once

#include "nuvex/driver/safe/module.hpp"
#include "nuvex/share.hpp"
#include "errors/error.hpp"
#include "vector_search/challenge.hpp"
#include "vector_search/seed.hpp"
#include "vector_search/track.hpp"

namespace vector_search {

// The up-front refusal of generate_instance, with its message.
rt::Result<void> check_track(const Track& track);

rt::Result<Challenge> generate_instance(const Seed& seed, const Track& track,
                                        nuvex::Share<nuvex::CudaModule> module,
                                        nuvex::Share<nuvex::CudaStream> stream);

}  // namespace vector_search
