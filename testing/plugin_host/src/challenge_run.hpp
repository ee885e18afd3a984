// An instance for the call and the score of a solution, made with the host's
// own (unmetered) copy of the challenge module on the host's GPU objects.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_gpu.hpp"
#include "vector_search/challenge.hpp"
#include "vector_search/track.hpp"

namespace plugin_host {

// 64 hexadecimal digits, byte 0 first.
std::optional<vector_search::Seed> parse_seed(std::string_view hex);

// Generation failures come back as their message.
std::optional<vector_search::Challenge> generate(const vector_search::Seed& seed,
                                                 const vector_search::Track& track, const HostGpu& gpu,
                                                 std::string& error);

// Told, from any of the search's threads, how many queries are done.
using QueriesDone = std::function<void(size_t done)>;

// The exact nearest database vector of every query (squared Euclidean
// distance, first index on ties), from the buffers read back.
std::optional<std::vector<uint64_t>> nearest_indexes(const vector_search::Challenge& challenge,
                                                     const HostGpu& gpu, std::string& error,
                                                     const QueriesDone& queries_done = {});

struct Score {
  std::optional<float> average_distance;
  std::optional<std::string> error;
};

Score score_solution_text(const vector_search::Challenge& challenge, std::string_view text,
                          const HostGpu& gpu);
Score score_indexes(const vector_search::Challenge& challenge, std::vector<uint64_t> indexes,
                    const HostGpu& gpu);

}  // namespace plugin_host
