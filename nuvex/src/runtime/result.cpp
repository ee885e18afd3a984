/*
 * Wraps the CUDA runtime's C functions so that each status becomes a RuntimeApiResult, with
 * outputs returned as values. Most wrappers follow one pattern: a zeroed local, the call, then
 * check on the status and the local. The call stays a separate statement, since within one
 * argument list the local could be read before it was filled. pointer_get_attributes also depends
 * on the runtime's version, because the struct it passes has the layout of one major release.
 */
#include "nuvex/runtime/result.hpp"

#include "lib.hpp"
#include "nuvex/runtime/sys.hpp"
#include "nuvex/try.hpp"
#include "runtime/release_layouts.hpp"

namespace nuvex::runtime::result {
namespace {

// A struct laid out for one major release must not reach a runtime of
// another, which would read or write it at its own release's size. The
// status is one the runtime itself uses: the operation is not supported here.
RuntimeApiResult<void> check_layout_release(int layout_major) {
  // If the version query itself fails, that error is returned and the layout counts as
  // unconfirmed.
  const int encoded = NUVEX_TRY(runtime_get_version());
  // Only the major number matters: with layout_major 12, an encoded 12040 passes, while 11080
  // decodes to major 11 and is refused.
  if (LibraryVersion::from_cuda_encoding(encoded).major != layout_major) {
    return std::unexpected(RuntimeApiError{cudaErrorNotSupported});
  }
  return {};
}

}  // namespace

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

RuntimeApiResult<BoundLibrary> bound_library() {
  // The version is asked for first, so a failure returns before the file is looked up.
  const int encoded = NUVEX_TRY(runtime_get_version());
  return BoundLibrary{lib::loaded_file(sys::culib().handle), LibraryVersion::from_cuda_encoding(encoded)};
}

RuntimeApiResult<PointerAttributes> pointer_get_attributes(const void* pointer) {
  // This must come before the call below, which writes through the pointer at the size the loaded
  // runtime uses.
  NUVEX_RETURN_IF_ERROR(check_layout_release(layouts::pointer_attributes_major));
  layouts::PointerAttributes attributes{};
  // The cast holds only because the local struct repeats the release's members in the same order
  // and types; changing its layout means changing pointer_attributes_major with it.
  const cudaError_t status =
      sys::cudaPointerGetAttributes(reinterpret_cast<cudaPointerAttributes*>(&attributes), pointer);
  // The fields are copied into the public type, so the release's layout does not reach callers.
  return RuntimeApiError::check(status, PointerAttributes{attributes.type, attributes.device,
                                                          attributes.devicePointer, attributes.hostPointer});
}

namespace device {

RuntimeApiResult<int> get_count() {
  int count = 0;
  const cudaError_t status = sys::cudaGetDeviceCount(&count);
  return RuntimeApiError::check(status, count);
}

RuntimeApiResult<int> get_attribute(int ordinal, cudaDeviceAttr attribute) {
  int value = 0;
  // The runtime takes the attribute before the ordinal, the reverse of this wrapper's own
  // parameters.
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
  // The pair holds free bytes first, then total; both have the same type, so a swap would compile
  // unnoticed.
  return RuntimeApiError::check(status, std::pair{free_bytes, total_bytes});
}

}  // namespace nuvex::runtime::result
