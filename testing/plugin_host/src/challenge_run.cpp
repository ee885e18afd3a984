/*
 * Turns a seed into a challenge instance on the host's GPU objects, finds exact nearest vectors on
 * the CPU, and scores solutions given as text or as indexes. Both scoring paths meet in one helper
 * that runs the evaluation on the GPU. Failures come back as text, in an `error` argument or in
 * the Score, while a panic from the GPU layer passes through to the caller.
 */
#include "challenge_run.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"
#include "vector_search/solution_text.hpp"

namespace plugin_host {

namespace {

// Eight partial sums, so the loop vectorises without reassociating floats.
float squared_distance(const float* a, const float* b, size_t dims) {
  constexpr size_t lanes = 8;
  float partial[lanes] = {};
  size_t k = 0;
  // Whole blocks of eight go here, the rest to the loop below: with 10 dimensions, k covers 0 to 7
  // in one block, and 8 and 9 are added to partial[0].
  for (; k + lanes <= dims; k += lanes)
    for (size_t lane = 0; lane < lanes; ++lane) {
      const float diff = a[k + lane] - b[k + lane];
      partial[lane] += diff * diff;
    }
  for (; k < dims; ++k) {
    const float diff = a[k] - b[k];
    partial[0] += diff * diff;
  }
  float sum = 0;
  for (float value : partial) sum += value;
  return sum;
}

}  // namespace

std::optional<vector_search::Seed> parse_seed(std::string_view hex) {
  vector_search::Seed seed{};
  // Checking the length first keeps the indexing below in range.
  if (hex.size() != 2 * seed.size()) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < seed.size(); ++i) {
    const int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte, high digit first: "a3" gives 10 * 16 + 3 = 163.
    seed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return seed;
}

std::optional<vector_search::Challenge> generate(const vector_search::Seed& seed,
                                                 const vector_search::Track& track, const HostGpu& gpu,
                                                 std::string& error) {
  // The clones are shares of the host's module and stream, so the host's own stay valid whatever
  // happens to the instance.
  auto challenge =
      vector_search::generate_instance(seed, track, gpu.module.clone(), gpu.stream.clone());
  if (!challenge) {
    error = "generating the instance failed: " + challenge.error().message();
    return std::nullopt;
  }
  return std::move(*challenge);
}

std::optional<std::vector<uint64_t>> nearest_indexes(const vector_search::Challenge& challenge,
                                                     const HostGpu& gpu, std::string& error,
                                                     const QueriesDone& queries_done) {
  auto database = nuvex::memcpy_dtov(gpu.stream, challenge.database_vectors());
  // If the first read failed, its result is reused here and no second read is attempted; the
  // message below then takes the database's error.
  auto queries = database ? nuvex::memcpy_dtov(gpu.stream, challenge.query_vectors()) : database;
  if (!database || !queries) {
    error = "reading the instance back failed: " +
            (database ? queries.error() : database.error()).to_string();
    return std::nullopt;
  }
  const size_t dims = challenge.vector_dims();
  const size_t database_size = challenge.database_size();
  const size_t num_queries = challenge.num_queries();
  std::vector<uint64_t> indexes(num_queries);
  // Brute force over every pair: spread the queries over all cores.
  const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 64);
  std::atomic<size_t> next_query{0}, finished{0};
  auto work = [&] {
    // The counter hands out each query index once, so no two threads write the same element of
    // `indexes`. Relaxed order is enough: the inputs are written before the threads start, and
    // join makes the results visible to the caller.
    for (size_t q; (q = next_query.fetch_add(1, std::memory_order_relaxed)) < num_queries;) {
      const float* query = queries->data() + q * dims;
      uint64_t best = 0;
      float best_distance = std::numeric_limits<float>::infinity();
      for (size_t d = 0; d < database_size; ++d) {
        const float distance = squared_distance(query, database->data() + d * dims, dims);
        // The strict comparison keeps the lowest index on a tie. If no distance is below infinity,
        // index 0 stands.
        if (distance < best_distance) {
          best_distance = distance;
          best = d;
        }
      }
      indexes[q] = best;
      // Calls may overlap and arrive out of order, so the callback must be thread-safe and must
      // not expect rising counts.
      if (queries_done) queries_done(finished.fetch_add(1, std::memory_order_relaxed) + 1);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: 8 workers and 3 queries make two extra
  // threads. With no queries none start and work() returns at once.
  for (size_t i = 1; i < std::min(workers, num_queries); ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return indexes;
}

namespace {

// Sets exactly one of the two fields: the average on success, the message on failure.
Score score(const vector_search::Challenge& challenge, const vector_search::Solution& solution,
            const HostGpu& gpu) {
  auto average = vector_search::evaluate_average_distance(challenge, solution, gpu.module.clone(),
                                                          gpu.stream.clone());
  if (!average) return Score{std::nullopt, average.error().message()};
  return Score{*average, std::nullopt};
}

}  // namespace

Score score_solution_text(const vector_search::Challenge& challenge, std::string_view text,
                          const HostGpu& gpu) {
  auto solution = vector_search::decode_solution(text);
  // Text that does not decode becomes an evaluation error without touching the GPU.
  if (!solution) return Score{std::nullopt, solution.error().message()};
  return score(challenge, *solution, gpu);
}

Score score_indexes(const vector_search::Challenge& challenge, std::vector<uint64_t> indexes,
                    const HostGpu& gpu) {
  return score(challenge, vector_search::Solution{std::move(indexes)}, gpu);
}

}  // namespace plugin_host
