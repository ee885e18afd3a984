#include "challenge_run.hpp"

#include <limits>

#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"
#include "vector_search/solution_text.hpp"
#include "vector_search/track.hpp"

namespace plugin_host {

std::optional<vector_search::Seed> parse_seed(std::string_view hex) {
  vector_search::Seed seed{};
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
    seed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return seed;
}

std::optional<vector_search::Challenge> generate(const vector_search::Seed& seed,
                                                 std::string_view track_text, const HostGpu& gpu,
                                                 std::string& error) {
  auto track = vector_search::parse_track(track_text);
  if (!track) {
    error = "bad track: " + track.error().message();
    return std::nullopt;
  }
  auto challenge =
      vector_search::generate_instance(seed, *track, gpu.module.clone(), gpu.stream.clone());
  if (!challenge) {
    error = "generating the instance failed: " + challenge.error().message();
    return std::nullopt;
  }
  return std::move(*challenge);
}

std::optional<std::vector<uint64_t>> nearest_indexes(const vector_search::Challenge& challenge,
                                                     const HostGpu& gpu, std::string& error) {
  auto database = nuvex::memcpy_dtov(gpu.stream, challenge.database_vectors());
  auto queries = database ? nuvex::memcpy_dtov(gpu.stream, challenge.query_vectors()) : database;
  if (!database || !queries) {
    error = "reading the instance back failed: " +
            (database ? queries.error() : database.error()).to_string();
    return std::nullopt;
  }
  const size_t dims = challenge.vector_dims();
  std::vector<uint64_t> indexes;
  indexes.reserve(challenge.num_queries());
  for (size_t q = 0; q < challenge.num_queries(); ++q) {
    const float* query = queries->data() + q * dims;
    uint64_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (size_t d = 0; d < challenge.database_size(); ++d) {
      const float* vector = database->data() + d * dims;
      float distance = 0;
      for (size_t k = 0; k < dims; ++k) {
        const float diff = query[k] - vector[k];
        distance += diff * diff;
      }
      if (distance < best_distance) {
        best_distance = distance;
        best = d;
      }
    }
    indexes.push_back(best);
  }
  return indexes;
}

namespace {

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
  if (!solution) return Score{std::nullopt, solution.error().message()};
  return score(challenge, *solution, gpu);
}

Score score_indexes(const vector_search::Challenge& challenge, std::vector<uint64_t> indexes,
                    const HostGpu& gpu) {
  return score(challenge, vector_search::Solution{std::move(indexes)}, gpu);
}

}  // namespace plugin_host
