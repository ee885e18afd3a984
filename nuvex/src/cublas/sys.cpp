// cuBLAS's entry table, once-cell and uncharged access functions, generated
// from cublas_entry_points.def, and the charged access functions over them.
#include "nuvex/cublas/sys.hpp"

#include "bound_library_definition.hpp"
#include "nuvex/driver/rtsig.hpp"

namespace nuvex::cublas::sys {

namespace table {
NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_CUBLAS_ENTRY_POINTS, "cuBLAS", "cublas")
}  // namespace table

namespace detail {
namespace {

#define NUVEX_DETAIL_ENTRY_SIGNATURE(name, ret, params) entry_signature(#name),
constexpr std::uint64_t entry_signatures[] = {NUVEX_CUBLAS_ENTRY_POINTS(NUVEX_DETAIL_ENTRY_SIGNATURE)};
#undef NUVEX_DETAIL_ENTRY_SIGNATURE
static_assert(std::size(entry_signatures) == entry_count);

template <std::size_t Index, class... Args>
std::uint64_t fuel_of(Args... args) {
  if constexpr (Index == table::detail::entry_index::cublasSgemm_v2) {
    return [](cublasHandle_t, cublasOperation_t, cublasOperation_t, int m, int n, int k, auto...) {
      return sgemm_fuel(m, n, k);
    }(args...);
  } else {
    return call_fuel;
  }
}

}  // namespace

template <std::size_t Index, class R, class... Args>
R Charged<Index, R(Args...)>::call(Args... args) {
  rtsig::charge(fuel_of<Index>(args...), entry_signatures[Index]);
  return table::detail::Access<Index, R(Args...)>::call(args...);
}

#define NUVEX_DETAIL_INSTANTIATE_CHARGED(name, ret, params) \
  template struct Charged<table::detail::entry_index::name, ret params>;
NUVEX_CUBLAS_ENTRY_POINTS(NUVEX_DETAIL_INSTANTIATE_CHARGED)
#undef NUVEX_DETAIL_INSTANTIATE_CHARGED

}  // namespace detail
}  // namespace nuvex::cublas::sys
