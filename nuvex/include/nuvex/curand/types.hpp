// cuRAND's host API types as the binding sees them, declared from the API's
// published shape so that nothing needs NVIDIA's headers. A cudaStream_t is
// the driver's CUstream. Enumerations list only the members this layer
// names; any other value is a valid static_cast.
#pragma once

struct CUstream_st;

namespace nuvex::curand {

// X(name, value) over every member, ascending by value; the symbolic names
// of CurandError come from here.
#define NUVEX_CURAND_STATUS_CODES(X)              \
  X(CURAND_STATUS_SUCCESS, 0)                     \
  X(CURAND_STATUS_VERSION_MISMATCH, 100)          \
  X(CURAND_STATUS_NOT_INITIALIZED, 101)           \
  X(CURAND_STATUS_ALLOCATION_FAILED, 102)         \
  X(CURAND_STATUS_TYPE_ERROR, 103)                \
  X(CURAND_STATUS_OUT_OF_RANGE, 104)              \
  X(CURAND_STATUS_LENGTH_NOT_MULTIPLE, 105)       \
  X(CURAND_STATUS_DOUBLE_PRECISION_REQUIRED, 106) \
  X(CURAND_STATUS_LAUNCH_FAILURE, 201)            \
  X(CURAND_STATUS_PREEXISTING_FAILURE, 202)       \
  X(CURAND_STATUS_INITIALIZATION_FAILED, 203)     \
  X(CURAND_STATUS_ARCH_MISMATCH, 204)             \
  X(CURAND_STATUS_INTERNAL_ERROR, 999)

#define NUVEX_CURAND_STATUS_MEMBER(name, value) name = value,
enum curandStatus : int { NUVEX_CURAND_STATUS_CODES(NUVEX_CURAND_STATUS_MEMBER) };
#undef NUVEX_CURAND_STATUS_MEMBER
using curandStatus_t = curandStatus;

enum curandRngType : int {
  CURAND_RNG_PSEUDO_DEFAULT = 100,
  CURAND_RNG_PSEUDO_XORWOW = 101,
  CURAND_RNG_PSEUDO_MRG32K3A = 121,
  CURAND_RNG_PSEUDO_MTGP32 = 141,
  CURAND_RNG_PSEUDO_MT19937 = 142,
  CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161,
  CURAND_RNG_QUASI_DEFAULT = 200,
  CURAND_RNG_QUASI_SOBOL32 = 201,
};
using curandRngType_t = curandRngType;

enum curandOrdering : int {};
using curandOrdering_t = curandOrdering;
enum curandDirectionVectorSet : int {};
using curandDirectionVectorSet_t = curandDirectionVectorSet;
enum curandMethod : int {};
using curandMethod_t = curandMethod;
// library_types.h's: which part of the version curandGetProperty reports.
enum libraryPropertyType : int {
  MAJOR_VERSION = 0,
  MINOR_VERSION = 1,
  PATCH_LEVEL = 2,
};

struct curandGenerator_st;
using curandGenerator_t = curandGenerator_st*;
struct curandDiscreteDistribution_st;
using curandDiscreteDistribution_t = curandDiscreteDistribution_st*;
using curandDirectionVectors32_t = unsigned int[32];
using curandDirectionVectors64_t = unsigned long long[64];
using cudaStream_t = ::CUstream_st*;

}  // namespace nuvex::curand
