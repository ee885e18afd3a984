// The vector-search kernel module as a CPU kernel image for the substitute
// driver: each kernel's run_block unpacks the launch parameters and runs the
// same per-thread work as the CUDA entry points, one thread after another.
#include <cstdint>
#include <cstring>

#include "kernel_image.h"
#include "vector_search_kernels/thread_work.h"

namespace vsk = vector_search_kernels;

namespace {

// The module-scope budget finalize_kernel charges, registered as a global.
uint64_t fuel_budget = UINT64_MAX;
// Set once a check overdraws the budget; later checks stay exhausted.
uint64_t fuel_overdrawn = 0;

// params[i] points to the value of parameter i; buffers are device addresses,
// which here are host addresses.
template <class T>
T param(void** params, uint32_t i) {
  // The copy takes exactly sizeof(T) bytes and needs no alignment of the parameter storage. T must
  // therefore match the size listed for that slot in the kernel's params table below; nothing here
  // checks it.
  T value;
  std::memcpy(&value, params[i], sizeof value);
  return value;
}

// An address always travels as a 64-bit value, so each slot read this way must be listed with size
// 8. The element type is the caller's claim: no length or type comes with the address.
template <class T>
T* buffer(void** params, uint32_t i) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(param<uint64_t>(params, i)));
}

// Threads of a block that differ only in y or z find the same index and would
// repeat the same writes, so only the x row runs.
template <class ThreadWork>
void for_each_thread(const SubstituteLaunchShape* shape, SubstituteDim3 block_index,
                     ThreadWork work) {
  // One factor is widened before each multiplication, so the product is formed in 64 bits and
  // cannot wrap at 32. With grid.x 4 and block.x 256 there are 1024 threads, and block 3 starts at
  // 768 and runs threads 768 to 1023.
  const uint64_t thread_count = uint64_t{shape->grid.x} * shape->block.x;
  const uint64_t first = uint64_t{block_index.x} * shape->block.x;
  for (uint32_t t = 0; t < shape->block.x; ++t) work(first + t, thread_count);
}

// The slot numbers and types here must agree with generate_clusters_params: slot 0 and slots 6 to
// 8 are addresses, slots 1 to 5 are four-byte values. Swapping two slots of equal size would still
// pass a size check, so the order has to be kept by hand.
void run_generate_clusters(void** params, const SubstituteLaunchShape* shape,
                           SubstituteDim3 block_index) {
  const auto* seed = buffer<const uint8_t>(params, 0);
  const float centre_range = param<float>(params, 1);
  const uint32_t vector_dims = param<uint32_t>(params, 2);
  const float max_spread_fraction = param<float>(params, 3);
  const float min_spread_fraction = param<float>(params, 4);
  const uint32_t num_clusters = param<uint32_t>(params, 5);
  float* cluster_vectors_a = buffer<float>(params, 6);
  float* cluster_vectors_b = buffer<float>(params, 7);
  float* cluster_weights = buffer<float>(params, 8);
  // Capturing by reference is sound because for_each_thread calls the work before it returns,
  // while the unpacked locals are still alive.
  for_each_thread(shape, block_index, [&](uint64_t thread, uint64_t thread_count) {
    vsk::generate_clusters_thread(thread, thread_count, seed, centre_range, vector_dims,
                                  max_spread_fraction, min_spread_fraction, num_clusters,
                                  cluster_vectors_a, cluster_vectors_b, cluster_weights);
  });
}

// The cluster buffers are outputs of generate_clusters and are read-only here, so that kernel has
// to have finished before this one is launched on the same buffers.
void run_generate_vectors(void** params, const SubstituteLaunchShape* shape,
                          SubstituteDim3 block_index) {
  const auto* seed = buffer<const uint8_t>(params, 0);
  const uint32_t database_size = param<uint32_t>(params, 1);
  const uint32_t num_queries = param<uint32_t>(params, 2);
  const uint32_t vector_dims = param<uint32_t>(params, 3);
  const uint32_t num_clusters = param<uint32_t>(params, 4);
  const float* cluster_bounds = buffer<const float>(params, 5);
  const float* cluster_vectors_a = buffer<const float>(params, 6);
  const float* cluster_vectors_b = buffer<const float>(params, 7);
  float* database_vectors = buffer<float>(params, 8);
  float* query_vectors = buffer<float>(params, 9);
  for_each_thread(shape, block_index, [&](uint64_t thread, uint64_t thread_count) {
    vsk::generate_vectors_thread(thread, thread_count, seed, database_size, num_queries,
                                 vector_dims, num_clusters, cluster_bounds, cluster_vectors_a,
                                 cluster_vectors_b, database_vectors, query_vectors);
  });
}

void run_evaluate_total_distance(void** params, const SubstituteLaunchShape* shape,
                                 SubstituteDim3 block_index) {
  const uint32_t vector_dims = param<uint32_t>(params, 0);
  const uint32_t database_size = param<uint32_t>(params, 1);
  const uint32_t num_queries = param<uint32_t>(params, 2);
  const float* query_vectors = buffer<const float>(params, 3);
  const float* database_vectors = buffer<const float>(params, 4);
  const uint64_t* index_buffer = buffer<const uint64_t>(params, 5);
  float* total_distance = buffer<float>(params, 6);
  uint32_t* error_code = buffer<uint32_t>(params, 7);
  // The thread count is left unnamed because this work takes only the thread index; the lambda
  // still accepts it to fit the call in for_each_thread.
  for_each_thread(shape, block_index, [&](uint64_t thread, uint64_t) {
    vsk::evaluate_total_distance_thread(thread, vector_dims, database_size, num_queries,
                                        query_vectors, database_vectors, index_buffer,
                                        total_distance, error_code);
  });
}

// The budget and the overdrawn mark are not launch parameters. The work gets pointers to this
// module's globals, so what one launch charges carries over to the next: from a budget of 100,
// taking 30 leaves 70 for later launches.
void run_finalize_kernel(void** params, const SubstituteLaunchShape* shape,
                         SubstituteDim3 block_index) {
  const uint64_t* fuel_taken = buffer<const uint64_t>(params, 0);
  uint64_t* spare_word = buffer<uint64_t>(params, 1);
  uint64_t* fuel_exhausted = buffer<uint64_t>(params, 2);
  for_each_thread(shape, block_index, [&](uint64_t thread, uint64_t) {
    vsk::finalize_thread(thread, &fuel_budget, &fuel_overdrawn, fuel_taken, spare_word,
                         fuel_exhausted);
  });
}

// Sizes in bytes, in slot order, of what each run function unpacks: 8 for a buffer address, 4 for
// a uint32_t or float. Adding or moving a parameter means changing the run function and its table
// together.
constexpr uint32_t generate_clusters_params[] = {8, 4, 4, 4, 4, 4, 8, 8, 8};
constexpr uint32_t generate_vectors_params[] = {8, 4, 4, 4, 4, 8, 8, 8, 8, 8};
constexpr uint32_t evaluate_total_distance_params[] = {4, 4, 4, 8, 8, 8, 8, 8};
constexpr uint32_t finalize_kernel_params[] = {8, 8, 8};

// N is deduced from the array, so the parameter count cannot drift from the table. The result
// keeps a pointer to the sizes, not a copy, so the array must live as long as the image does.
template <size_t N>
constexpr SubstituteKernel kernel(const char* name, SubstituteRunBlock run,
                                  const uint32_t (&sizes)[N]) {
  return SubstituteKernel{name, run, static_cast<uint32_t>(N), sizes};
}

const SubstituteKernel kernels[] = {
    kernel("generate_clusters", run_generate_clusters, generate_clusters_params),
    kernel("generate_vectors", run_generate_vectors, generate_vectors_params),
    kernel("evaluate_total_distance", run_evaluate_total_distance, evaluate_total_distance_params),
    kernel("finalize_kernel", run_finalize_kernel, finalize_kernel_params),
};

// These are the addresses of the live variables, so a value written through a registered global is
// what the next finalize_kernel launch charges against.
const SubstituteGlobal globals[] = {{"fuel_budget", &fuel_budget, sizeof fuel_budget},
                                    {"fuel_overdrawn", &fuel_overdrawn, sizeof fuel_overdrawn}};

const SubstituteKernelImage image = {
    SUBSTITUTE_KERNEL_IMAGE_ABI,
    sizeof kernels / sizeof kernels[0],
    kernels,
    sizeof globals / sizeof globals[0],
    globals,
};

}  // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it even when the build
// hides symbols, so it can be looked up by name in the loaded library. Every call returns the same
// static image, which the caller must not free.
extern "C" __attribute__((visibility("default"))) const SubstituteKernelImage*
substitute_kernel_image(void) {
  return &image;
}
