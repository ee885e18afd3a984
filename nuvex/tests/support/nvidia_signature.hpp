// For prototype checks against NVIDIA's own headers: our declarations live in
// our namespaces, NVIDIA's at global scope, so a signature of ours is first
// translated type by type into NVIDIA's (pointers, const and function types
// followed through) and then compared for identity. A check TU says which of
// our types stands for which of NVIDIA's with NUVEX_STANDS_FOR.
#pragma once

#include <type_traits>

namespace nuvex::testing {

template <class T>
struct NvidiaType {
  using type = T;
};
template <class T>
using nvidia_type_t = typename NvidiaType<T>::type;

template <class T>
struct NvidiaType<T*> {
  using type = nvidia_type_t<T>*;
};
template <class T>
struct NvidiaType<const T> {
  using type = const nvidia_type_t<T>;
};
template <class R, class... Args>
struct NvidiaType<R(Args...)> {
  using type = nvidia_type_t<R>(nvidia_type_t<Args>...);
};

// The type of one of our access functions (a reference to a function) in
// NVIDIA's terms.
template <auto& Function>
using nvidia_signature_t = nvidia_type_t<std::remove_cvref_t<decltype(Function)>>;

}  // namespace nuvex::testing

#define NUVEX_STANDS_FOR(ours, theirs)           \
  template <>                                    \
  struct nuvex::testing::NvidiaType<ours> {      \
    using type = theirs;                         \
  };
