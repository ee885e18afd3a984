// The kernels' per-thread work, run on the host as the CPU image runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "threads_start.h"
#include "vector_search_kernels/thread_work.h"

namespace vsk = vector_search_kernels;

namespace {

// With these values a component's standard deviation lies between about 0.32 and 1.29, small
// beside centres spread over plus or minus 6.45, which the nearest-centre test depends on.
constexpr float centre_range = 6.4510803f;
constexpr float max_spread_fraction = 0.2f;
constexpr float min_spread_fraction = 0.05f;

using Seed = std::array<uint8_t, 32>;

// Bytes step by 7 from first, modulo 256, so the 32 bytes of one seed are distinct and different
// values of first give different seeds.
Seed seed_of(uint8_t first) {
  Seed seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + 7 * i);
  return seed;
}

// What a generated instance holds, with the boundaries built the way the host
// builds them from the weights.
struct Instance {
  // Declaration order matters: spreads takes its length from centres, so centres must be
  // initialised first.
  uint32_t vector_dims, num_clusters, database_size, num_queries;
  std::vector<float> centres, spreads, weights, bounds, database, queries;

  // Runs the kernels' thread functions one thread index after another, in the order the data
  // needs: cluster tables and weights, then boundaries, then the vectors that read all of them.
  Instance(const Seed& seed, uint32_t dims, uint32_t clusters, uint32_t database_vectors,
           uint32_t query_count, uint64_t block_size = 1024)
      : vector_dims(dims), num_clusters(clusters), database_size(database_vectors),
        num_queries(query_count), centres(size_t{clusters} * dims), spreads(centres.size()),
        weights(clusters), database(size_t{database_vectors} * dims),
        queries(size_t{query_count} * dims) {
    // Rounds up to whole blocks: 3 clusters with blocks of 1024 give 1024 threads, and those
    // numbered 3 and above return at once. Zero clusters give zero threads.
    const uint64_t cluster_threads = (clusters + block_size - 1) / block_size * block_size;
    for (uint64_t t = 0; t < cluster_threads; ++t)
      vsk::generate_clusters_thread(t, cluster_threads, seed.data(), centre_range, dims,
                                    max_spread_fraction, min_spread_fraction, clusters,
                                    centres.data(), spreads.data(), weights.data());
    // Negative zero is the exact identity of float addition, so the sum starts without altering
    // its first term.
    float sum = -0.0f;
    for (float w : weights) sum += w;
    float running = 0.0f;
    // Each boundary is the share of the weights before its cluster: weights 1 and 3 give 0, 0.25
    // and the closing 1. An empty weight list never reaches the division.
    for (float w : weights) {
      bounds.push_back(running);
      running += w / sum;
    }
    // The last boundary is written as exactly 1 instead of the rounded running sum, which makes
    // num_clusters + 1 entries. pick_cluster never reads it, but the cluster size test does.
    bounds.push_back(1.0f);
    // The thread count follows the database size alone. Further queries are reached by striding,
    // as thread 0 takes queries 0 and 1024 in a launch of 1024; with an empty database no thread
    // runs and the queries stay zero.
    const uint64_t vector_threads =
        (database_vectors + block_size - 1) / block_size * block_size;
    for (uint64_t t = 0; t < vector_threads; ++t)
      vsk::generate_vectors_thread(t, vector_threads, seed.data(), database_vectors, query_count,
                                   dims, clusters, bounds.data(), centres.data(), spreads.data(),
                                   database.data(), queries.data());
  }

  const float* centre(uint32_t cluster) const { return &centres[size_t{cluster} * vector_dims]; }
};

// A linear scan that serves as an independent check on the cluster draw. The strict comparison
// keeps the lowest index on a tie, and a NaN distance never wins.
uint32_t nearest_centre(const Instance& instance, const float* vector) {
  uint32_t best = 0;
  float best_distance = INFINITY;
  for (uint32_t k = 0; k < instance.num_clusters; ++k) {
    const float d = vsk::euclidean_distance(vector, instance.centre(k), instance.vector_dims);
    if (d < best_distance) best_distance = d, best = k;
  }
  return best;
}

// The vectors must have equal length, since a's size bounds the loop. The comparison is exact, so
// a NaN counts as differing.
size_t count_differing(const std::vector<float>& a, const std::vector<float>& b) {
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  return differing;
}

// Fixed expected words pin the generator itself. The tests that compare two instances would still
// pass if every stream changed in the same way.
TEST(CounterRng, PhiloxMatchesPublishedAnswers) {
  struct Case {
    vsk::Words4 counter;
    uint32_t key0, key1;
    vsk::Words4 expected;
  };
  const Case cases[] = {
      {{{0, 0, 0, 0}}, 0, 0, {{0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}}},
      {{{~0u, ~0u, ~0u, ~0u}}, ~0u, ~0u, {{0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}}},
      {{{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}}, 0xa4093822, 0x299f31d0,
       {{0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}}},
  };
  for (const Case& c : cases) {
    const vsk::Words4 got = vsk::philox4x32_10(c.counter, c.key0, c.key1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.w[i], c.expected.w[i]) << "word " << i;
  }
}

// Flips the lowest bit of one seed byte at a time and requires at least one of the three derived
// words to change, so a byte left out of the derivation is caught.
TEST(CounterRng, EverySeedByteChangesTheKey) {
  const Seed base = seed_of(1);
  const vsk::SeedKey base_key = vsk::seed_key(base.data());
  for (size_t i = 0; i < base.size(); ++i) {
    Seed changed = base;
    changed[i] ^= 0x01;
    const vsk::SeedKey key = vsk::seed_key(changed.data());
    EXPECT_TRUE(key.key0 != base_key.key0 || key.key1 != base_key.key1 ||
                key.counter3 != base_key.counter3)
        << "byte " << i;
  }
}

// Each call to random_words yields two deviates, hence draws / 2 rounds. The mean of 200000
// unit-variance draws has a standard error of about 0.0022, so the 0.01 tolerance is over four of
// them, and the fixed seed makes the result repeatable.
TEST(CounterRng, DeviatesHaveUnitVarianceWithinBounds) {
  const vsk::SeedKey key = vsk::seed_key(seed_of(3).data());
  double sum = 0, squares = 0;
  float largest = 0;
  constexpr uint32_t draws = 200000;
  for (uint32_t i = 0; i < draws / 2; ++i) {
    const vsk::Words4 w = vsk::random_words(key, i, 0, vsk::purpose_database_component);
    for (float z : {vsk::standard_deviate(w.w[0], w.w[1]), vsk::standard_deviate(w.w[2], w.w[3])}) {
      sum += z, squares += double{z} * z;
      largest = std::max(largest, std::fabs(z));
    }
  }
  const double mean = sum / draws;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(squares / draws - mean * mean, 1.0, 0.02);
  // The bound is about 3.46, so no component should lie further than that many standard deviations
  // from its centre.
  EXPECT_LE(largest, 2.0f * std::sqrt(3.0f));
  EXPECT_GT(largest, 2.5f);  // the tails are there
  // Words of all zeros and of all ones must give exact opposites, so the two ends of the range are
  // symmetric.
  EXPECT_EQ(vsk::standard_deviate(0, 0), -vsk::standard_deviate(~0u, ~0u));
}

TEST(Generation, SameSeedGivesTheSameInstance) {
  const Instance first(seed_of(5), 250, 3, 300, 3);
  const Instance second(seed_of(5), 250, 3, 300, 3);
  EXPECT_EQ(first.centres, second.centres);
  EXPECT_EQ(first.spreads, second.spreads);
  EXPECT_EQ(first.weights, second.weights);
  EXPECT_EQ(first.database, second.database);
  EXPECT_EQ(first.queries, second.queries);
}

// Changes a single bit in the last seed byte. The 99 percent threshold leaves room for chance
// equality: of 750 centre components, at least 743 must differ.
TEST(Generation, DifferentSeedsGiveDifferentInstances) {
  Seed other = seed_of(5);
  other[31] ^= 0x80;
  const Instance first(seed_of(5), 250, 3, 300, 3);
  const Instance second(other, 250, 3, 300, 3);
  EXPECT_GT(count_differing(first.centres, second.centres), first.centres.size() * 99 / 100);
  EXPECT_GT(count_differing(first.database, second.database), first.database.size() * 99 / 100);
  EXPECT_GT(count_differing(first.queries, second.queries), first.queries.size() * 99 / 100);
}

// Zero database vectors mean that only the cluster stage runs, which gives 40 weights and 10000
// components in each table to check.
TEST(Generation, ClusterTablesFollowTheFixedValues) {
  const Instance instance(seed_of(9), 250, 40, 0, 0);
  for (float a : instance.centres) {
    EXPECT_GE(a, -centre_range);
    EXPECT_LE(a, centre_range);
  }
  for (float b : instance.spreads) {
    EXPECT_GE(b, min_spread_fraction * centre_range);
    EXPECT_LE(b, max_spread_fraction * centre_range);
  }
  const auto [lightest, heaviest] = std::minmax_element(instance.weights.begin(), instance.weights.end());
  EXPECT_GE(*lightest, 1.0f);
  EXPECT_LT(*heaviest, 1.0f + vsk::weight_variation);
  EXPECT_GT(*heaviest / *lightest, 2.0f);  // varied, so cluster sizes differ
}

// cluster_of repeats the draw generate_vector made, so own is the cluster really used. A vector
// strays at most about 20 from its centre in root mean square over 250 dimensions (1.29 times the
// root of 250), while two centres are typically about 83 apart.
TEST(Generation, EveryVectorIsNearestToItsOwnClusterCentre) {
  const Seed seed = seed_of(11);
  const Instance instance(seed, 250, 15, 1500, 15);
  const vsk::SeedKey key = vsk::seed_key(seed.data());
  struct Stream {
    const std::vector<float>& vectors;
    uint32_t count;
    vsk::Purpose cluster_purpose;
  };
  for (const Stream& stream : {Stream{instance.database, instance.database_size, vsk::purpose_database_cluster},
                               Stream{instance.queries, instance.num_queries, vsk::purpose_query_cluster}}) {
    for (uint32_t i = 0; i < stream.count; ++i) {
      const uint32_t own = vsk::cluster_of(key, i, stream.cluster_purpose, instance.num_clusters,
                                           instance.bounds.data());
      ASSERT_EQ(nearest_centre(instance, &stream.vectors[size_t{i} * instance.vector_dims]), own)
          << "vector " << i;
    }
  }
  // A query is not a copy of a database vector.
  for (uint32_t q = 0; q < instance.num_queries; ++q)
    for (uint32_t v = 0; v < instance.database_size; ++v)
      ASSERT_GT(vsk::euclidean_distance(&instance.queries[size_t{q} * 250],
                                        &instance.database[size_t{v} * 250], 250),
                1.0f);
}

// One dimension keeps the instance small, because only the cluster draw matters here.
TEST(Generation, ClusterSizesFollowTheWeights) {
  const Seed seed = seed_of(13);
  constexpr uint32_t vectors = 40000, clusters = 8;
  const Instance instance(seed, 1, clusters, vectors, 0);
  const vsk::SeedKey key = vsk::seed_key(seed.data());
  std::vector<uint32_t> sizes(clusters);
  for (uint32_t i = 0; i < vectors; ++i)
    ++sizes[vsk::cluster_of(key, i, vsk::purpose_database_cluster, clusters, instance.bounds.data())];
  for (uint32_t k = 0; k < clusters; ++k) {
    const double p = double{instance.bounds[k + 1]} - instance.bounds[k];
    // The spread of a binomial count: a share of 0.125 expects 5000 vectors with sigma near 66, so
    // about 331 either way is accepted.
    const double expected = p * vectors, sigma = std::sqrt(expected * (1 - p));
    EXPECT_NEAR(sizes[k], expected, 5 * sigma) << "cluster " << k;
  }
}

TEST(Generation, AnyLaunchShapeWritesTheSameVectors) {
  // One block of 1024 threads versus a single thread striding over everything,
  // with more queries than database vectors.
  const Instance full(seed_of(17), 250, 5, 700, 1100);
  // A block size of 1 gives 700 threads, so query 700 falls to thread 0 on its second step,
  // whereas the launch of 1024 gives it a thread of its own.
  const Instance single(seed_of(17), 250, 5, 700, 1100, 1);
  EXPECT_EQ(full.database, single.database);
  EXPECT_EQ(full.queries, single.queries);
  // The last query, number 1099, lies beyond both thread counts, so zeros left in it would show
  // that the striding stopped early.
  EXPECT_EQ(std::count(full.queries.end() - 250, full.queries.end(), 0.0f), 0);
}

// A draw equal to a boundary belongs to the cluster that starts there, so 0.25 picks cluster 1.
// With NaN at index 1 the first comparison is false and the search ends at cluster 0. A single
// cluster reads no boundary at all.
TEST(Generation, PickClusterFindsTheIntervalOfTheDraw) {
  const float bounds[] = {0.0f, 0.25f, 0.5f, 1.0f};
  const float not_finite[] = {0.0f, NAN, INFINITY, 1.0f};
  struct Case {
    const float* bounds;
    float draw;
    uint32_t expected;
  };
  const Case cases[] = {
      {bounds, 0.0f, 0},     {bounds, 0.2499f, 0},   {bounds, 0.25f, 1},
      {bounds, 0.4999f, 1},  {bounds, 0.5f, 2},      {bounds, 0.99999994f, 2},
      {not_finite, 0.3f, 0}, {not_finite, 0.9f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vsk::pick_cluster(c.bounds, 3, c.draw), c.expected) << "draw " << c.draw;
  const float one_cluster[] = {0.0f, 1.0f};
  EXPECT_EQ(vsk::pick_cluster(one_cluster, 1, 0.7f), 0u);
}

// The null tables show that the early return comes before any cluster data is read.
TEST(Generation, NoClustersLeavesTheOutputsZero) {
  std::vector<float> database(4 * 3, 0.0f), queries(2 * 3, 0.0f);
  const float bounds[] = {0.0f};
  const Seed seed = seed_of(1);
  for (uint64_t t = 0; t < 1024; ++t)
    vsk::generate_vectors_thread(t, 1024, seed.data(), 4, 2, 3, 0, bounds, nullptr, nullptr,
                                 database.data(), queries.data());
  EXPECT_EQ(std::count(database.begin(), database.end(), 0.0f), 12);
  EXPECT_EQ(std::count(queries.begin(), queries.end(), 0.0f), 6);
}

// From the origin the three vectors lie 0, 5 and 10 away, so indexes 1 and 2 total 15. A refused
// index returns before the total is written, so it keeps its initial 0 even when an earlier query
// was valid.
TEST(Evaluation, TotalDistanceAndErrorCode) {
  const float database[] = {0, 0, 3, 4, 6, 8};  // three vectors of two components
  const float queries[] = {0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint64_t> indexes;
    uint32_t error_code;
    float total;
  };
  const Case cases[] = {
      {"sum of distances", {1, 2}, 0, 15.0f},
      {"same vector twice", {2, 2}, 0, 20.0f},
      {"index equal to the size", {1, 3}, 1, 0.0f},
      {"index whose low 32 bits are valid", {uint64_t{1} << 32, 0}, 1, 0.0f},
      {"largest index", {0, UINT64_MAX}, 1, 0.0f},
  };
  for (const Case& c : cases) {
    float total = 0.0f;
    uint32_t error_code = 0;
    vsk::evaluate_total_distance_thread(0, 2, 3, 2, queries, database, c.indexes.data(), &total,
                                        &error_code);
    EXPECT_EQ(error_code, c.error_code) << c.what;
    EXPECT_EQ(total, c.total) << c.what;
  }
  float total = 1.0f;
  uint32_t error_code = 9;
  // With no queries the index buffer is not read, so null is fine, yet both outputs are still
  // overwritten.
  vsk::evaluate_total_distance_thread(0, 2, 3, 0, queries, database, nullptr, &total, &error_code);
  EXPECT_EQ(total, 0.0f);
  EXPECT_EQ(error_code, 0u);
}

TEST(Finalize, BudgetIsChargedUntilOverdrawn) {
  struct Step {
    uint64_t taken, exhausted, left;
  };
  uint64_t budget = 100, overdrawn = 0;
  // Exactly spending the budget is allowed; once overdrawn it stays spent.
  const Step steps[] = {{40, 0, 60}, {0, 0, 60}, {60, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const Step& step : steps) {
    // Starting both outputs at 7 exposes a path that fails to write them.
    uint64_t spare = 7, exhausted = 7;
    vsk::finalize_thread(0, &budget, &overdrawn, &step.taken, &spare, &exhausted);
    EXPECT_EQ(exhausted, step.exhausted) << "taking " << step.taken;
    EXPECT_EQ(budget, step.left);
    EXPECT_EQ(spare, step.left);
  }
  EXPECT_EQ(overdrawn, 1u);
  budget = 10;  // the host refills the budget and clears the mark
  overdrawn = 0;
  uint64_t spare = 0, exhausted = 0;
  // Taking 11 from 10 must leave 0, not wrap around to a huge budget.
  const uint64_t too_much = 11;
  vsk::finalize_thread(0, &budget, &overdrawn, &too_much, &spare, &exhausted);
  EXPECT_EQ(exhausted, 1u);
  EXPECT_EQ(budget, 0u);
}

// The budget starts so high that 160000 unit charges cannot overdraw it, so each one must be
// subtracted. An update lost between threads would leave the final budget too large.
TEST(Finalize, ConcurrentChargesAreAllCounted) {
  if (!test_support::threads_start()) GTEST_SKIP() << "threads do not start here (emulator)";
  uint64_t budget = UINT64_MAX, overdrawn = 0;
  constexpr int threads = 8, charges = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&budget, &overdrawn] {
      const uint64_t one = 1;
      for (int i = 0; i < charges; ++i) {
        uint64_t spare, exhausted;
        vsk::finalize_thread(0, &budget, &overdrawn, &one, &spare, &exhausted);
      }
    });
  // The joins must come first, as the check below reads budget with a plain access.
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(budget, UINT64_MAX - uint64_t{threads} * charges);
}

}  // namespace
