// Runs one budget scenario on woven code in a process of its own and writes
// the exact standard output it must end with to a file; expect_exit.sh
// compares that, byte for byte, and the exit status.
//   metering_overdraw_scenario overdraw|negative|near_minimum <expected-stdout-file>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture/fixture.h"
#include "manifest_reader.h"
#include "metering/counters.h"

namespace {

volatile int sink;

void expect_stdout(const char* path, uint64_t signature) {
  std::FILE* out = std::fopen(path, "w");
  std::fprintf(out, "\nRuntime signature: %s\n", std::to_string(signature).c_str());
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const metering_test::Manifest manifest = metering_test::read_manifests(FIXTURE_MANIFEST_DIR);
  const metering_test::Block& step = manifest.single_block("fixture_step");
  if (step.cost == 0) return 3;
  const uint64_t signature = __runtime_signature;
  if (std::strcmp(argv[1], "overdraw") == 0) {
    // Three calls fit, the fourth overdraws by one; the printed signature has
    // the first three keys but not the overdrawing commit's.
    __fuel_remaining = 4 * static_cast<int64_t>(step.cost) - 1;
    expect_stdout(argv[2], signature ^ step.key);
    for (int i = 0; i < 4; ++i) fixture_step(&sink);
  } else if (std::strcmp(argv[1], "negative") == 0) {
    // Commits without pending fuel do not look at the budget.
    __fuel_remaining = -5;
    for (int i = 0; i < 3; ++i) fixture_nothing();
    expect_stdout(argv[2], signature);
    fixture_step(&sink);
  } else if (std::strcmp(argv[1], "near_minimum") == 0) {
    // Subtracting from a budget at the bottom of the range must not wrap
    // around to a large positive one.
    __fuel_remaining = INT64_MIN + 1;
    expect_stdout(argv[2], signature);
    fixture_step(&sink);
  } else {
    return 2;
  }
  std::printf("not reached\n");
  return 0;
}
