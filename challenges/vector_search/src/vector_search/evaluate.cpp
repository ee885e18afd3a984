/*
 * Scores a solution on the GPU and returns the kernel's total divided by the number of queries.
 * The host checks the index count, uploads the indexes, and launches the kernel on the vectors the
 * challenge already holds on the device. It then waits, reads back the total and a verdict code,
 * and turns the code into either the average or an error.
 */
#include "vector_search/evaluate.hpp"

#include <span>
#include <string>

#include "mod.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "errors/panic.hpp"

namespace vector_search {
namespace {

// The kernel's verdicts.
constexpr uint32_t evaluation_ok = 0;
constexpr uint32_t evaluation_invalid_index = 1;

}  // namespace

rt::Result<float> evaluate_average_distance(const Challenge& challenge, const Solution& solution,
                                            nuvex::Share<nuvex::CudaModule> module,
                                            nuvex::Share<nuvex::CudaStream> stream) {
  // Declared first so that they are released last, the stream's first.
  const nuvex::Share<nuvex::CudaModule> module_share = std::move(module);
  const nuvex::Share<nuvex::CudaStream> stream_share = std::move(stream);

  uint32_t vector_dims = challenge.vector_dims();
  uint32_t database_size = challenge.database_size();
  uint32_t num_queries = challenge.num_queries();
  // A mismatch is refused before any GPU work. With the next check it also means the uploaded
  // index list is never empty.
  if (solution.indexes.size() != num_queries)
    return std::unexpected(rt::Error("Invalid number of indexes. Expected: " +
                                     std::to_string(num_queries) +
                                     ", Actual: " + std::to_string(solution.indexes.size())));
  // The total is divided by this count at the end, so zero must not get through.
  if (num_queries == 0)
    return std::unexpected(rt::Error("Invalid challenge: it has no queries to score"));

  VS_TRY(evaluate_total_distance, nuvex::load_function(module_share, "evaluate_total_distance"));
  VS_TRY(index_buffer,
         nuvex::memcpy_stod<uint64_t>(stream_share, std::span<const uint64_t>(solution.indexes)));
  VS_TRY(total_distance, nuvex::alloc_zeros<float>(stream_share, 1));
  // Zero is also evaluation_ok, so the kernel has to write this only when it refuses.
  VS_TRY(error_code, nuvex::alloc_zeros<uint32_t>(stream_share, 1));
  {
    // Kernel arguments are matched by position: the pushes must keep the order and types of the
    // kernel's parameters.
    auto launch = nuvex::prepare_launch(stream_share, evaluate_total_distance);
    launch.push_value(vector_dims);
    launch.push_value(database_size);
    launch.push_value(num_queries);
    launch.push_slice(challenge.query_vectors());
    launch.push_slice(challenge.database_vectors());
    launch.push_slice(index_buffer);
    launch.push_slice_mut(total_distance);
    launch.push_slice_mut(error_code);
    // One device thread: the sum has one fixed order.
    VS_CHECK(launch.launch(nuvex::LaunchConfig{{1, 1, 1}, {1, 1, 1}, 0}));
  }
  // A launch only queues the work; both results are read after the kernel has finished.
  VS_CHECK(stream_share->synchronize());

  // Both read back before the code is judged.
  float total = 0.0f;
  uint32_t code = 0;
  {
    VS_TRY(totals, nuvex::memcpy_dtov<float>(stream_share, total_distance));
    RT_ASSERT(totals.size() == 1);
    total = totals[0];
  }
  {
    VS_TRY(codes, nuvex::memcpy_dtov<uint32_t>(stream_share, error_code));
    RT_ASSERT(codes.size() == 1);
    code = codes[0];
  }
  switch (code) {
    // A total of 30 over 4 queries gives 7.5.
    case evaluation_ok: return total / static_cast<float>(num_queries);
    case evaluation_invalid_index: return std::unexpected(rt::Error("Invalid index in solution"));
    default: return std::unexpected(rt::Error("Unknown error code: " + std::to_string(code)));
  }
}

}  // namespace vector_search
