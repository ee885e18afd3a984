// Solution evaluation: the average distance between each query of a Challenge
// and the database vector its Solution names, summed on the GPU by the kernel
// "evaluate_total_distance" of the given module, queued on the given stream.
// Both shares are released before it returns.
//
// Fails with "Invalid number of indexes. Expected: <num_queries>, Actual:
// <entries>" before any GPU work, "Invalid index in solution" and "Unknown
// error code: <code>" on the kernel's verdict, and a driver failure's
// DriverError unchanged. A challenge without queries is refused (its average
// would be 0 / 0).
#pragma once

#include "nuvex/driver/safe/module.hpp"
#include "nuvex/share.hpp"
#include "errors/error.hpp"
#include "vector_search/challenge.hpp"
#include "vector_search/solution.hpp"

namespace vector_search {

rt::Result<float> evaluate_average_distance(const Challenge& challenge, const Solution& solution,
                                            nuvex::Share<nuvex::CudaModule> module,
                                            nuvex::Share<nuvex::CudaStream> stream);

}  // namespace vector_search
