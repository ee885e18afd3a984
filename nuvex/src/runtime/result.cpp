#include "nuvex/runtime/result.hpp"

#include "nuvex/runtime/sys.hpp"

namespace nuvex::runtime::result {

RuntimeApiResult<int> runtime_get_version() {
  int version = 0;
  const cudaError_t status = sys::cudaRuntimeGetVersion(&version);
  return RuntimeApiError::check(status, version);
}

RuntimeApiResult<int> driver_get_version() {
  int version = 0;
  const cudaError_t status = sys::cudaDriverGetVersion(&version);
  return RuntimeApiError::check(status, version);
}

namespace device {

RuntimeApiResult<int> get_count() {
  int count = 0;
  const cudaError_t status = sys::cudaGetDeviceCount(&count);
  return RuntimeApiError::check(status, count);
}

RuntimeApiResult<int> get_attribute(int ordinal, cudaDeviceAttr attribute) {
  int value = 0;
  const cudaError_t status = sys::cudaDeviceGetAttribute(&value, attribute, ordinal);
  return RuntimeApiError::check(status, value);
}

RuntimeApiResult<int> get() {
  int ordinal = 0;
  const cudaError_t status = sys::cudaGetDevice(&ordinal);
  return RuntimeApiError::check(status, ordinal);
}

RuntimeApiResult<void> set(int ordinal) { return RuntimeApiError::check(sys::cudaSetDevice(ordinal)); }

RuntimeApiResult<void> synchronize() { return RuntimeApiError::check(sys::cudaDeviceSynchronize()); }

}  // namespace device

RuntimeApiResult<std::pair<std::size_t, std::size_t>> mem_get_info() {
  std::size_t free_bytes = 0, total_bytes = 0;
  const cudaError_t status = sys::cudaMemGetInfo(&free_bytes, &total_bytes);
  return RuntimeApiError::check(status, std::pair{free_bytes, total_bytes});
}

}  // namespace nuvex::runtime::result
