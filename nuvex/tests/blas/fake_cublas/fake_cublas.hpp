// The fake's state, shared by its entry points.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "control.h"
#include "nuvex/cublas/types.hpp"

namespace fake_cublas {

// Notes the call and gives the status set for `entry`.
nuvex::cublas::cublasStatus_t note_call(const char* entry);
void record_args(const char* entry, std::initializer_list<std::uint64_t> args);

template <class R>
R answer(const char* entry) {
  const auto status = note_call(entry);
  if constexpr (std::is_same_v<R, nuvex::cublas::cublasStatus_t>) {
    return status;
  } else if constexpr (std::is_same_v<R, const char*>) {
    return "fake cuBLAS text";
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

}  // namespace fake_cublas
