// cuBLAS's entry table, once-cell and access functions, generated from
// cublas_entry_points.def, each access function charging before it binds.
#include "nuvex/cublas/sys.hpp"

#include "bound_library_definition.hpp"
#include "nuvex/layer_counters.hpp"

namespace nuvex::cublas::sys {
namespace {

#define NUVEX_DETAIL_ENTRY_SIGNATURE(name, ret, params) entry_signature(#name),
constexpr std::uint64_t entry_signatures[] = {NUVEX_CUBLAS_ENTRY_POINTS(NUVEX_DETAIL_ENTRY_SIGNATURE)};
#undef NUVEX_DETAIL_ENTRY_SIGNATURE
static_assert(std::size(entry_signatures) == entry_count);

template <std::size_t Index, class... Args>
std::uint64_t fuel_of(const Args&... args) {
  if constexpr (Index == detail::entry_index::cublasSgemm_v2) {
    return [](cublasHandle_t, cublasOperation_t, cublasOperation_t, int m, int n, int k, const auto&...) {
      return sgemm_fuel(m, n, k);
    }(args...);
  } else {
    return call_fuel;
  }
}

// Every access function's first step, before the library is bound.
template <std::size_t Index, class... Args>
void charge_call(const Args&... args) {
  layer_counters::charge(fuel_of<Index>(args...), entry_signatures[Index]);
}

}  // namespace

NUVEX_BOUND_LIBRARY_DEFINE_WITH_PRELUDE(NUVEX_CUBLAS_ENTRY_POINTS, "cuBLAS", charge_call, "cublas")

cublasStatus_t uncharged_get_property(libraryPropertyType type, int* value) {
  const auto entry = culib().cublasGetProperty;
  if (entry == nullptr) [[unlikely]] {
    ::nuvex::lib::panic_null_entry(bound_library_label, "cublasGetProperty");
  }
  return entry(type, value);
}

}  // namespace nuvex::cublas::sys
