// The profiling build on real woven code, each case in a process of its own
// (the counts are written when it ends): the file matches the manifest line
// for line, counts every run on every thread, and adds up to the fuel charged
// and the signature reached.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "manifest_reader.h"
#include "metering/counters.h"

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
};

Profile read_profile(const std::string& path) {
  std::ifstream in(path);
  Profile profile;
  for (std::string line; std::getline(in, line);) {
    if (line == "# metering profile 1") ++profile.headers;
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
    } else if (first != "source") {
      uint32_t block = 0;
      uint64_t count = 0;
      fields >> block >> count;
      std::vector<uint64_t>& blocks = profile.counts[first];
      EXPECT_EQ(block, blocks.size()) << first;
      blocks.push_back(count);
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

class ProfileFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "metering_profile_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" + std::to_string(getpid());
    std::remove(path_.c_str());
    setenv("METERING_PROFILE_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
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
  EXPECT_EQ(profile.run.at("pending"), "0\t0x0");
  ASSERT_EQ(profile.counts.size(), manifest().functions.size());
  uint64_t fuel = 0;
  uint64_t signature = 0;
  for (const auto& [function, blocks] : manifest().functions) {
    const auto counted = profile.counts.find(function);
    ASSERT_NE(counted, profile.counts.end()) << function;
    ASSERT_EQ(counted->second.size(), blocks.size()) << function;
    for (const metering_test::Block& block : blocks) {
      const uint64_t count = counted->second[block.index];
      fuel += count * block.cost;
      if (count % 2 == 1) signature ^= block.key;
    }
  }
  EXPECT_EQ(profile.counts.at("fixture_step"), std::vector<uint64_t>{2000});
  EXPECT_EQ(profile.counts.at("fixture_other_step"), std::vector<uint64_t>{3});
  EXPECT_EQ(profile.counts.at("fixture_nothing"), std::vector<uint64_t>{0});
  int64_t fuel_charged = 0;
  uint64_t signature_reached = 0;
  std::ifstream(totals) >> fuel_charged >> signature_reached;
  EXPECT_EQ(fuel, static_cast<uint64_t>(fuel_charged));
  EXPECT_EQ(signature, signature_reached);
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
        std::exit(0);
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

}  // namespace
