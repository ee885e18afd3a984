/*
 * Keeps one process-wide record of call counts, chosen failures and last arguments, keyed by entry
 * name, behind a single mutex. Tests steer and read it through the extern "C" controls; the entry
 * points below store their arguments where tests need them, then let note_call count the call and
 * pick the status. Being strong definitions, they win over the weak generic ones at link time. The
 * record outlives a test, so stale entries stay until fake_cublas_reset.
 */
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_cublas.hpp"
#include "nuvex/cublaslt/types.hpp"

using namespace nuvex::cublas;

namespace fake_cublas {
namespace {

struct State {
  std::mutex mutex;
  std::map<std::string, int> failures;
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::vector<std::uint64_t>> args;
};

State& state() {
  static State instance;
  return instance;
}

std::uint64_t u64(const void* p) { return reinterpret_cast<std::uint64_t>(p); }
// Gives the bit pattern, zero-extended, not the numeric value: 1.0f becomes 0x3F800000.
std::uint64_t u64(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace

cublasStatus_t note_call(const char* entry) {
  std::lock_guard lock(state().mutex);
  // Counted before the failure lookup, so calls told to fail count too.
  ++state().counts[entry];
  auto failure = state().failures.find(entry);
  return failure == state().failures.end() ? CUBLAS_STATUS_SUCCESS : static_cast<cublasStatus_t>(failure->second);
}

void record_args(const char* entry, std::initializer_list<std::uint64_t> args) {
  std::lock_guard lock(state().mutex);
  state().args[entry] = args;
}

}  // namespace fake_cublas

extern "C" {

void fake_cublas_reset() {
  auto& s = fake_cublas::state();
  std::lock_guard lock(s.mutex);
  s.failures.clear();
  s.counts.clear();
  s.args.clear();
}

void fake_cublas_fail(const char* entry, int status) {
  auto& s = fake_cublas::state();
  std::lock_guard lock(s.mutex);
  // Success is stored as absence, which is what note_call looks for.
  if (status == 0) {
    s.failures.erase(entry);
  } else {
    s.failures[entry] = status;
  }
}

std::size_t fake_cublas_call_count(const char* entry) {
  auto& s = fake_cublas::state();
  std::lock_guard lock(s.mutex);
  auto found = s.counts.find(entry);
  return found == s.counts.end() ? 0 : found->second;
}

const std::uint64_t* fake_cublas_last_args(const char* entry) {
  auto& s = fake_cublas::state();
  std::lock_guard lock(s.mutex);
  auto found = s.args.find(entry);
  // Points into the stored vector, and the lock ends on return: read it before the entry is
  // recorded again or the fake is reset. No length comes with it, so the caller must know the
  // parameter count.
  return found == s.args.end() ? nullptr : found->second.data();
}

// A handle is any address the fake can tell from null.
cublasStatus_t cublasCreate_v2(cublasHandle_t* handle) {
  static int fake_context;
  const auto status = fake_cublas::note_call("cublasCreate_v2");
  // Written only on success, so a failed create leaves the caller's variable as it was.
  if (status == CUBLAS_STATUS_SUCCESS) *handle = reinterpret_cast<cublasHandle_t>(&fake_context);
  return status;
}

cublasStatus_t cublasLtCreate(nuvex::cublaslt::cublasLtHandle_t* handle) {
  static int fake_lt_context;
  const auto status = fake_cublas::note_call("cublasLtCreate");
  if (status == CUBLAS_STATUS_SUCCESS) *handle = reinterpret_cast<nuvex::cublaslt::cublasLtHandle_t>(&fake_lt_context);
  return status;
}

cublasStatus_t cublasLtDestroy(nuvex::cublaslt::cublasLtHandle_t handle) {
  fake_cublas::record_args("cublasLtDestroy", {fake_cublas::u64(handle)});
  return fake_cublas::note_call("cublasLtDestroy");
}

cublasStatus_t cublasDestroy_v2(cublasHandle_t handle) {
  fake_cublas::record_args("cublasDestroy_v2", {fake_cublas::u64(handle)});
  return fake_cublas::note_call("cublasDestroy_v2");
}

cublasStatus_t cublasSetStream_v2(cublasHandle_t handle, cudaStream_t stream) {
  fake_cublas::record_args("cublasSetStream_v2", {fake_cublas::u64(handle), fake_cublas::u64(stream)});
  return fake_cublas::note_call("cublasSetStream_v2");
}

cublasStatus_t cublasSgemm_v2(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                              int n, int k, const float* alpha, const float* A, int lda, const float* B, int ldb,
                              const float* beta, float* C, int ldc) {
  using fake_cublas::u64;
  // Both scalars are read here, so alpha and beta must be valid host pointers; A, B and C are kept
  // as addresses only. Negative sizes sign-extend: m = -1 is recorded as 2^64 - 1. Alpha lands at
  // index 6 and beta at 11.
  fake_cublas::record_args(
      "cublasSgemm_v2",
      {u64(handle), static_cast<std::uint64_t>(transa), static_cast<std::uint64_t>(transb),
       static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k), u64(*alpha),
       u64(A), static_cast<std::uint64_t>(lda), u64(B), static_cast<std::uint64_t>(ldb), u64(*beta), u64(C),
       static_cast<std::uint64_t>(ldc)});
  return fake_cublas::note_call("cublasSgemm_v2");
}

// A version no NVIDIA release ships (12.9.1 for both libraries), so that a
// report shows it read the fake.
cublasStatus_t cublasGetProperty(libraryPropertyType type, int* value) {
  *value = type == MAJOR_VERSION ? 12 : type == MINOR_VERSION ? 9 : 1;
  return fake_cublas::answer<cublasStatus_t>("cublasGetProperty");
}

size_t cublasLtGetVersion() {
  // Only the count matters: the return value is a version, so a status set for this entry has no
  // effect.
  fake_cublas::note_call("cublasLtGetVersion");
  // 12 * 10000 + 9 * 100 + 1, matching cublasGetProperty.
  return 120901;
}

}  // extern "C"
