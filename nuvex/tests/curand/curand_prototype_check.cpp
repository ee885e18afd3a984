// Compile-time check of the cuRAND list against NVIDIA's CUDA 12.6 curand.h:
// every access function has the header's signature and every status code
// its value. NVIDIA's header is read by this file only.
#include <type_traits>

#include "nuvex/curand/sys.hpp"
#include "support/nvidia_signature.hpp"

#include <curand.h>

namespace ours = nuvex::curand;

// Our enum and the header's are distinct types, so std::is_same cannot match them directly. Each
// pair is declared as corresponding before the signature checks below, and the sizes must agree
// because values of these types cross the library boundary.
#define NUVEX_SAME_ENUM(name)          \
  NUVEX_STANDS_FOR(ours::name, ::name) \
  static_assert(sizeof(ours::name) == sizeof(::name));
NUVEX_SAME_ENUM(curandStatus)
NUVEX_SAME_ENUM(curandRngType)
NUVEX_SAME_ENUM(curandOrdering)
NUVEX_SAME_ENUM(curandDirectionVectorSet)
NUVEX_SAME_ENUM(curandMethod)
NUVEX_SAME_ENUM(libraryPropertyType)
NUVEX_STANDS_FOR(ours::curandGenerator_st, ::curandGenerator_st)
NUVEX_STANDS_FOR(ours::curandDiscreteDistribution_st, ::curandDiscreteDistribution_st)
static_assert(std::is_same_v<ours::cudaStream_t, ::cudaStream_t>);
// These are array types, so is_same compares the element type and the length together.
static_assert(std::is_same_v<ours::curandDirectionVectors32_t, ::curandDirectionVectors32_t>);
static_assert(std::is_same_v<ours::curandDirectionVectors64_t, ::curandDirectionVectors64_t>);

// The header's enumerator is cast to int so that two different enum types are not compared with
// each other. The value argument is ignored, and the message names the code that differs.
#define NUVEX_SAME_CODE(name, value) static_assert(ours::name == static_cast<int>(::name), #name);
NUVEX_CURAND_STATUS_CODES(NUVEX_SAME_CODE)
static_assert(ours::CURAND_RNG_PSEUDO_DEFAULT == static_cast<int>(::CURAND_RNG_PSEUDO_DEFAULT));
// These enumerators are checked one by one, so one added to our types is compared only once it has
// a line here.
static_assert(ours::CURAND_RNG_PSEUDO_XORWOW == static_cast<int>(::CURAND_RNG_PSEUDO_XORWOW));
static_assert(ours::CURAND_RNG_PSEUDO_MRG32K3A == static_cast<int>(::CURAND_RNG_PSEUDO_MRG32K3A));
static_assert(ours::CURAND_RNG_PSEUDO_MTGP32 == static_cast<int>(::CURAND_RNG_PSEUDO_MTGP32));
static_assert(ours::CURAND_RNG_PSEUDO_MT19937 == static_cast<int>(::CURAND_RNG_PSEUDO_MT19937));
static_assert(ours::CURAND_RNG_PSEUDO_PHILOX4_32_10 == static_cast<int>(::CURAND_RNG_PSEUDO_PHILOX4_32_10));
static_assert(ours::CURAND_RNG_QUASI_DEFAULT == static_cast<int>(::CURAND_RNG_QUASI_DEFAULT));
static_assert(ours::CURAND_RNG_QUASI_SOBOL32 == static_cast<int>(::CURAND_RNG_QUASI_SOBOL32));
static_assert(ours::MAJOR_VERSION == static_cast<int>(::MAJOR_VERSION));
static_assert(ours::PATCH_LEVEL == static_cast<int>(::PATCH_LEVEL));

// Symbols looked up by name carry no type, so a wrong parameter would otherwise show only as a bad
// call at run time. Our types are translated to the header's first, then the whole function type
// must match exactly.
#define NUVEX_SAME_SIGNATURE(name, ret, params)                                                              \
  static_assert(std::is_same_v<nuvex::testing::nvidia_type_t<std::remove_cvref_t<decltype(ours::sys::name)>>, \
                               decltype(::name)>,                                                            \
                #name " differs from NVIDIA's declaration");
// A listed name that the header does not declare fails to compile, but a header function absent
// from the list goes unnoticed.
NUVEX_CURAND_ENTRY_POINTS(NUVEX_SAME_SIGNATURE)
