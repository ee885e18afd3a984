// The profiling build on real woven code, each case in a process of its own
// (the counts are written when it ends): the file matches the manifest line
// for line, counts every run on every thread, and adds up to the fuel charged
// and the signature reached; its calling contexts are the call paths that
// ran, recursion folded, and add up to each function's counts.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "manifest_reader.h"
#include "metering/counters.h"
#include "metering/profile_format.h"

namespace {

extern "C" void fixture_profile_flush();

// Each thread's own: the fixture's writes to it would race otherwise.
thread_local volatile int sink;

struct Profile {
  int headers = 0;
  uint64_t seed = 0;
  // The run's lines: start_signature, fuel_remaining, runtime_signature, pending.
  std::map<std::string, std::string> run;
  // By function, the counts of its blocks by position.
  std::map<std::string, std::vector<uint64_t>> counts;
  // By source, the identity of the manifest its counts belong to.
  std::map<std::string, uint64_t> identities;
  // The contexts, and what their module and function numbers name: the
  // sources in order, and the functions of each in order.
  struct Context {
    uint64_t parent;
    size_t module;
    size_t function;
    std::vector<uint64_t> counts;
  };
  std::map<uint64_t, Context> contexts;
  std::vector<std::string> sources;
  std::map<std::string, std::vector<std::string>> functions_of;
  uint64_t refused = 0;
  uint64_t uncounted = 0;
};

std::vector<uint64_t> numbers_after(std::istringstream& fields) {
  std::vector<uint64_t> numbers;
  for (std::string field; std::getline(fields, field, '\t');) numbers.push_back(std::stoull(field));
  return numbers;
}

Profile read_profile(const std::string& path) {
  std::ifstream in(path);
  Profile profile;
  std::string source;
  for (std::string line; std::getline(in, line);) {
    if (line == METERING_COUNT_FILE_HEADER) ++profile.headers;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string first;
    std::getline(fields, first, '\t');
    if (first == "seed") {
      std::string value;
      fields >> value;
      profile.seed = std::stoull(value, nullptr, 16);
    } else if (first == "start_signature" || first == "fuel_remaining" || first == "runtime_signature" ||
               first == "pending") {
      std::string rest;
      std::getline(fields, rest);
      profile.run[first] = rest;
    } else if (first == "truncated") {
      fields >> profile.refused >> profile.uncounted;
    } else if (first == "context") {
      const std::vector<uint64_t> numbers = numbers_after(fields);
      profile.contexts[numbers.at(0)] = {numbers.at(1), numbers.at(2), numbers.at(3),
                                         std::vector<uint64_t>(numbers.begin() + 4, numbers.end())};
    } else if (first == "source") {
      std::getline(fields, source);
      profile.sources.push_back(source);
    } else if (first == "identity") {
      std::string value;
      fields >> value;
      profile.identities[source] = std::stoull(value, nullptr, 16);
    } else {
      uint32_t block = 0;
      uint64_t count = 0;
      fields >> block >> count;
      std::vector<uint64_t>& blocks = profile.counts[first];
      EXPECT_EQ(block, blocks.size()) << first;
      blocks.push_back(count);
      if (block == 0) profile.functions_of[source].push_back(first);
    }
  }
  return profile;
}

const metering_test::Manifest& manifest() {
  static const metering_test::Manifest m = metering_test::read_manifests(PROFILE_FIXTURE_MANIFEST_DIR);
  return m;
}

void run_steps(int calls) {
  for (int i = 0; i < calls; ++i) fixture_step(&sink);
}

// The fuel and the signature the counts give, from the manifest.
struct Counted {
  uint64_t fuel = 0;
  uint64_t signature = 0;
};

Counted counted(const Profile& profile) {
  Counted result;
  for (const auto& [function, blocks] : manifest().functions) {
    const auto found = profile.counts.find(function);
    EXPECT_NE(found, profile.counts.end()) << function;
    if (found == profile.counts.end()) continue;
    EXPECT_EQ(found->second.size(), blocks.size()) << function;
    for (const metering_test::Block& block : blocks) {
      if (block.index >= found->second.size()) continue;
      const uint64_t count = found->second[block.index];
      result.fuel += count * block.cost;
      if (count % 2 == 1) result.signature ^= block.key;
    }
  }
  return result;
}

std::string function_of(const Profile& profile, const Profile::Context& context) {
  return profile.functions_of.at(profile.sources.at(context.module)).at(context.function);
}

// The counts by call path, "outer;inner", of the contexts that ran.
std::map<std::string, std::vector<uint64_t>> by_path(const Profile& profile) {
  std::map<std::string, std::vector<uint64_t>> paths;
  for (const auto& [number, context] : profile.contexts) {
    if (context.counts.empty() || context.counts[0] == 0) continue;
    std::string path = function_of(profile, context);
    for (uint64_t parent = context.parent; parent != 0; parent = profile.contexts.at(parent).parent) {
      EXPECT_LT(parent, number) << "a parent comes before its children";
      path = function_of(profile, profile.contexts.at(parent)) + ";" + path;
    }
    std::vector<uint64_t>& counts = paths[path];
    counts.resize(context.counts.size());
    for (size_t b = 0; b < counts.size(); ++b) counts[b] += context.counts[b];
  }
  return paths;
}

// Each function's contexts add up to its rows, block by block.
void expect_contexts_add_up(const Profile& profile) {
  std::map<std::string, std::vector<uint64_t>> summed;
  for (const auto& [number, context] : profile.contexts) {
    std::vector<uint64_t>& counts = summed[function_of(profile, context)];
    counts.resize(context.counts.size());
    for (size_t b = 0; b < counts.size(); ++b) counts[b] += context.counts[b];
  }
  for (const auto& [function, counts] : profile.counts) {
    const bool ran = std::any_of(counts.begin(), counts.end(), [](uint64_t count) { return count != 0; });
    if (ran || summed.count(function) != 0) EXPECT_EQ(summed[function], counts) << function;
  }
  EXPECT_EQ(profile.uncounted, 0u);
}

uint64_t hex_field(const std::string& text) { return std::stoull(text, nullptr, 16); }

// The run's signature line against the counts: the start value and the keys
// of the blocks that ran an odd number of times give what the globals hold
// with the writer's pending part.
void expect_signature_adds_up(const Profile& profile) {
  const std::string& pending = profile.run.at("pending");
  const uint64_t pending_signature = hex_field(pending.substr(pending.find('\t') + 1));
  EXPECT_EQ(hex_field(profile.run.at("start_signature")) ^ counted(profile).signature,
            hex_field(profile.run.at("runtime_signature")) ^ pending_signature);
}

// Waits on a pipe that never opens, after saying that it got there.
void wait_forever_after(int said) {
  int gate[2];
  char byte = 1;
  if (pipe(gate) != 0 || write(said, &byte, 1) != 1 || read(gate[0], &byte, 1) >= 0) std::abort();
}

class ProfileFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "metering_profile_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + std::to_string(getpid());
    std::remove(path_.c_str());
    setenv("METERING_PROFILE_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    // The test process's own end would write its (empty) counts there.
    unsetenv("METERING_PROFILE_FILE");
    std::remove(path_.c_str());
    std::remove(totals_path().c_str());
  }
  std::string totals_path() const { return path_ + ".totals"; }

  std::string path_;
};

TEST_F(ProfileFile, CountsEveryRunAndAddsUpToTheChargesAtExit) {
  const std::string totals = totals_path();
  EXPECT_EXIT(
      {
        __fuel_remaining = 1'000'000;
        const int64_t fuel_before = __fuel_remaining;
        const uint64_t signature_before = __runtime_signature;
        std::thread first(run_steps, 1000);
        std::thread second(run_steps, 1000);
        for (int i = 0; i < 3; ++i) fixture_other_step(&sink);
        first.join();
        second.join();
        std::ofstream(totals) << fuel_before - __fuel_remaining << ' ' << (signature_before ^ __runtime_signature);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.headers, 1);
  EXPECT_EQ(profile.seed, manifest().seed);
  // The identity the pass put in each module's record is its manifest's.
  EXPECT_EQ(profile.identities, manifest().identities);
  EXPECT_EQ(profile.run.at("pending"), "0\t0x0");
  ASSERT_EQ(profile.counts.size(), manifest().functions.size());
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{2000});
  EXPECT_EQ(profile.counts.at("fixture_other_step"), std::vector<uint64_t>{3});
  EXPECT_EQ(profile.counts.at("fixture_nothing"), std::vector<uint64_t>{0});
  int64_t fuel_charged = 0;
  uint64_t signature_reached = 0;
  std::ifstream(totals) >> fuel_charged >> signature_reached;
  EXPECT_EQ(counted(profile).fuel, static_cast<uint64_t>(fuel_charged));
  EXPECT_EQ(counted(profile).signature, signature_reached);
  expect_contexts_add_up(profile);
  // Called from code that is not counted: each at the root.
  const std::map<std::string, std::vector<uint64_t>> paths = {{"fixture_step", {2000}}, {"fixture_other_step", {3}}};
  EXPECT_EQ(by_path(profile), paths);
}

// The overdrawing run is counted too: its block ran, its commit ended the
// process.
TEST_F(ProfileFile, WrittenWhenTheBudgetIsOverdrawn) {
  const uint64_t cost = manifest().single_block("fixture_step").cost;
  EXPECT_EXIT(
      {
        __fuel_remaining = static_cast<int64_t>(4 * cost) - 1;
        run_steps(5);
      },
      testing::ExitedWithCode(87), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{4});
  // The overdrawing commit took the fuel but not the signature.
  EXPECT_EQ(profile.run.at("fuel_remaining"), "-1");
  char pending[64];
  std::snprintf(pending, sizeof pending, "0\t0x%llx",
                static_cast<unsigned long long>(manifest().single_block("fixture_step").key));
  EXPECT_EQ(profile.run.at("pending"), pending);
  expect_contexts_add_up(profile);
}

// Metered code that an exit handler runs after the overdraw, on the thread
// that ends the process, is counted and charged once: the overdrawing commit
// left no fuel pending to charge again.
TEST_F(ProfileFile, AnExitHandlerThatChargesAfterAnOverdrawAddsUp) {
  const int64_t cost = static_cast<int64_t>(manifest().single_block("fixture_step").cost);
  EXPECT_EXIT(
      {
        std::atexit([] { run_steps(1); });
        __fuel_remaining = 4 * cost - 1;
        run_steps(5);
      },
      testing::ExitedWithCode(87), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{5});
  EXPECT_EQ(profile.run.at("fuel_remaining"), std::to_string(-1 - cost));
  // The two pending keys cancel.
  EXPECT_EQ(profile.run.at("pending"), "0\t0x0");
  expect_signature_adds_up(profile);
}

// Eight threads overdraw together: the one that ends the process writes the
// file, once. Threads that were still in a call hold charges not yet
// committed, at most one call each. Each calls until the process ends, so
// none ends before it.
TEST_F(ProfileFile, WrittenOnceWhenThreadsOverdrawTogether) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 10;
  const int64_t cost = static_cast<int64_t>(manifest().single_block("fixture_step").cost);
  const int64_t budget = 200 * cost;
  for (int run = 0; run < kRuns; ++run) {
    std::remove(path_.c_str());
    EXPECT_EXIT(
        {
          __fuel_remaining = budget;
          std::latch gate(kThreads);
          std::vector<std::thread> threads;
          for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&gate] {
              gate.arrive_and_wait();
              for (;;) run_steps(1);
            });
          }
          for (std::thread& thread : threads) thread.join();
        },
        testing::ExitedWithCode(87), "");
    const Profile profile = read_profile(path_);
    ASSERT_EQ(profile.headers, 1) << "run " << run;
    const int64_t charged = budget - std::stoll(profile.run.at("fuel_remaining"));
    const int64_t fuel = static_cast<int64_t>(counted(profile).fuel);
    EXPECT_GE(fuel, charged) << "run " << run;
    EXPECT_LE(fuel, charged + (kThreads - 1) * cost) << "run " << run;
  }
}

// quick_exit runs no destructors but its own handlers: the counts are
// written there too.
TEST_F(ProfileFile, WrittenAtQuickExit) {
  EXPECT_EXIT(
      {
        run_steps(3);
        std::quick_exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.headers, 1);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{3});
}

// A forked child writes what ran in it since the fork, not its parent's
// counts once more, also those of a parent's thread that does not live on in
// it; its signature line starts where the fork left the signature.
TEST_F(ProfileFile, AForkedChildCountsFromTheFork) {
  const std::string child_path = totals_path();
  EXPECT_EXIT(
      {
        run_steps(3);
        int counted_fd[2];
        if (pipe(counted_fd) != 0) std::abort();
        std::thread([&] {
          for (int i = 0; i < 7; ++i) fixture_other_step(&sink);
          wait_forever_after(counted_fd[1]);
        }).detach();
        char byte = 0;
        if (read(counted_fd[0], &byte, 1) != 1) std::abort();
        const pid_t child = fork();
        if (child < 0) std::abort();
        if (child == 0) {
          run_steps(2);
          setenv("METERING_PROFILE_FILE", child_path.c_str(), 1);
          std::exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || status != 0) std::abort();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile parent = read_profile(path_);
  EXPECT_EQ(parent.counts.at("fixture_step"), std::vector<uint64_t>{3});
  EXPECT_EQ(parent.counts.at("fixture_other_step"), std::vector<uint64_t>{7});
  const Profile child = read_profile(child_path);
  EXPECT_EQ(child.headers, 1);
  EXPECT_EQ(child.counts.at("fixture_step"), std::vector<uint64_t>{2});
  EXPECT_EQ(child.counts.at("fixture_other_step"), std::vector<uint64_t>{0});
  expect_signature_adds_up(child);
  expect_contexts_add_up(parent);
  expect_contexts_add_up(child);
}

// What stops the counts from arriving is said on standard error, one line,
// and the process ends as it would have. The file size limit stops the
// counts (about 300 bytes) but not the line, which the death test keeps in
// a file too.
TEST_F(ProfileFile, AShortWriteIsSaid) {
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 200;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
        run_steps(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^metering profile: the counts were not written to [^\n]*: 200 of [0-9]+ bytes written: File too large\n$");
  std::ifstream in(path_, std::ios::ate);
  EXPECT_EQ(in.tellg(), 200);
}

// Anything but a regular file would block the end of the process (a FIFO
// opened for writing waits for a reader) or take the counts where they
// cannot be read back: it is left alone, with one line.
TEST_F(ProfileFile, AnythingButARegularFileIsSkippedWithOneLine) {
  const std::string fifo = path_ + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = path_ + ".d";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const auto skipped = [](const std::string& target) {
    EXPECT_EXIT(
        {
          setenv("METERING_PROFILE_FILE", target.c_str(), 1);
          run_steps(1);
          std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^metering profile: the counts were not written to [^\n]*: not a regular file\n$")
        << target;
  };
  skipped(fifo);  // no reader
  skipped(directory);
  skipped("/dev/null");
  // With a reader the FIFO would take them: nothing must arrive.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  skipped(fifo);
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "the counts went into the FIFO";
  close(reader);
  std::remove(fifo.c_str());
  rmdir(directory.c_str());
}

// A thread that ends adds its counts to the library's before its copy of the
// counters goes to the next thread, which starts from zero; a thread still
// running at exit, and the exiting one, are counted from their own copies.
TEST_F(ProfileFile, CountsThreadsThatEndedAndThreadsStillRunning) {
  EXPECT_EXIT(
      {
        std::thread first(run_steps, 1000);
        std::thread second(run_steps, 1000);
        first.join();
        second.join();
        std::thread(run_steps, 10).join();
        int counted[2];
        int gate[2];
        if (pipe(counted) != 0 || pipe(gate) != 0) std::abort();
        // Counts, says so, then waits on a gate that never opens.
        std::thread([&] {
          run_steps(3);
          for (int i = 0; i < 7; ++i) fixture_other_step(&sink);
          char byte = 1;
          if (write(counted[1], &byte, 1) != 1 || read(gate[0], &byte, 1) >= 0) std::abort();
        }).detach();
        char byte = 0;
        if (read(counted[0], &byte, 1) != 1) std::abort();
        run_steps(5);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{2018});
  EXPECT_EQ(profile.counts.at("fixture_other_step"), std::vector<uint64_t>{7});
  expect_contexts_add_up(profile);
}

// A library unloaded while a thread that counted in it still runs writes that
// thread's counts as it goes, and the thread's end no longer runs its code.
TEST_F(ProfileFile, AnUnloadedLibraryLeavesNothingToThreadsThatOutliveIt) {
  EXPECT_EXIT(
      {
        void* library = dlopen(PROFILE_UNLOADED_FIXTURE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::abort();
        auto* step = reinterpret_cast<void (*)(volatile int*)>(dlsym(library, "fixture_step"));
        int counted[2];
        int gate[2];
        if (step == nullptr || pipe(counted) != 0 || pipe(gate) != 0) std::abort();
        std::thread outliving([&] {
          for (int i = 0; i < 4; ++i) step(&sink);
          char byte = 1;
          if (write(counted[1], &byte, 1) != 1 || read(gate[0], &byte, 1) != 0) std::abort();
        });
        char byte = 0;
        if (read(counted[0], &byte, 1) != 1) std::abort();
        dlclose(library);
        // Still loaded, the case would show nothing.
        if (dlopen(PROFILE_UNLOADED_FIXTURE, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::abort();
        // Only the unloaded copy's counts: the linked copy writes nothing.
        setenv("METERING_PROFILE_FILE", "", 1);
        close(gate[1]);
        outliving.join();
        // Nor do a fork and quick_exit, whose handlers it had registered.
        const pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 1;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) std::abort();
        std::quick_exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.headers, 1);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{4});
}

// A path that ends with _exit flushes first; the counts are those of that
// moment, and the end of the process writes nothing more.
TEST_F(ProfileFile, AFlushWritesOnce) {
  EXPECT_EXIT(
      {
        run_steps(2);
        fixture_profile_flush();
        run_steps(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  EXPECT_EQ(profile.headers, 1);
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{2});
}

// Code that is not metered, called back from metered code.
void step_from_outside(volatile int* sink) { fixture_step(sink); }

void call_twice(int calls) {
  for (int i = 0; i < calls; ++i) fixture_twice(&sink);
}

// The calls on each context's block 0, by call path.
std::map<std::string, uint64_t> calls_by_path(const Profile& profile) {
  std::map<std::string, uint64_t> calls;
  for (const auto& [path, counts] : by_path(profile)) calls[path] = counts.at(0);
  return calls;
}

// Every path that ran, once however deep the recursion: recursion folds
// onto the path's earlier context of the function (mutual recursion too); an
// exception caught two frames up leaves the catching function's context
// current; a call back through code that is not metered stays under its
// caller; threads that ended and one still running add up.
TEST_F(ProfileFile, CountsEachCallPathOnce) {
  EXPECT_EXIT(
      {
        fixture_recurse(&sink, 40);
        fixture_ping(&sink, 5);
        fixture_catch(&sink);
        fixture_step(&sink);
        fixture_call_back(step_from_outside, &sink);
        std::thread first(call_twice, 100);
        std::thread second(call_twice, 100);
        first.join();
        second.join();
        int counted[2];
        int gate[2];
        if (pipe(counted) != 0 || pipe(gate) != 0) std::abort();
        std::thread([&] {
          call_twice(5);
          char byte = 1;
          if (write(counted[1], &byte, 1) != 1 || read(gate[0], &byte, 1) >= 0) std::abort();
        }).detach();
        char byte = 0;
        if (read(counted[0], &byte, 1) != 1) std::abort();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  expect_contexts_add_up(profile);
  EXPECT_EQ(profile.refused, 0u);
  const std::map<std::string, uint64_t> expected = {
      {"fixture_recurse", 41},
      {"fixture_recurse;fixture_step", 41},
      {"fixture_ping", 3},
      {"fixture_ping;fixture_pong", 3},
      {"fixture_ping;fixture_pong;fixture_other_step", 3},
      {"fixture_catch", 1},
      {"fixture_catch;fixture_throw_through", 1},
      {"fixture_catch;fixture_throw_through;fixture_throw", 1},
      {"fixture_catch;fixture_step", 1},
      {"fixture_step", 1},
      {"fixture_call_back", 1},
      {"fixture_call_back;fixture_step", 1},
      {"fixture_twice", 205},
      {"fixture_twice;fixture_step", 410},
  };
  EXPECT_EQ(calls_by_path(profile), expected);
}

// The tree's size does not grow with the recursion's depth.
TEST_F(ProfileFile, DeepRecursionKeepsTheTreeBounded) {
  const auto contexts_after = [this](int depth) {
    std::remove(path_.c_str());
    EXPECT_EXIT(
        {
          __fuel_remaining = 1'000'000'000;
          fixture_recurse(&sink, depth);
          fixture_ping(&sink, depth);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const Profile profile = read_profile(path_);
    expect_contexts_add_up(profile);
    EXPECT_EQ(profile.counts.at("fixture_recurse").at(0), static_cast<uint64_t>(depth) + 1);
    return profile.contexts.size();
  };
  const size_t shallow = contexts_after(3);
  EXPECT_EQ(shallow, 5u);
  EXPECT_EQ(contexts_after(3000), shallow);
}

// Past the limit (METERING_PROFILE_CONTEXTS) a new context is refused and
// counted under the root, in its function's one there: the counts stay
// exact, the tree bounded by the limit and one context per function, and the
// file says how many were refused.
TEST_F(ProfileFile, ContextsPastTheLimitAreCountedUnderTheRoot) {
  EXPECT_EXIT(
      {
        setenv("METERING_PROFILE_CONTEXTS", "3", 1);
        fixture_recurse(&sink, 2);
        call_twice(4);
        fixture_ping(&sink, 3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const Profile profile = read_profile(path_);
  expect_contexts_add_up(profile);
  EXPECT_GT(profile.refused, 0u);
  EXPECT_LE(profile.contexts.size(), 3 + manifest().functions.size());
  const std::map<std::string, uint64_t> calls = calls_by_path(profile);
  EXPECT_EQ(calls.at("fixture_recurse;fixture_step"), 3u);
  EXPECT_EQ(calls.at("fixture_twice"), 4u);
  EXPECT_EQ(calls.at("fixture_step"), 8u);
  EXPECT_EQ(calls.count("fixture_twice;fixture_step"), 0u);
}

}  // namespace
