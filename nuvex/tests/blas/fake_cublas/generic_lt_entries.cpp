// Every cuBLASLt entry point, weak, like the cuBLAS ones: the fake library
// answers to both names.
#include "fake_cublas.hpp"
#include "nuvex/cublaslt/cublaslt_entry_points.def"
#include "nuvex/cublaslt/types.hpp"

using namespace nuvex::cublaslt;

#define NUVEX_CUBLASLT_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return fake_cublas::answer<ret>(#name); }
NUVEX_CUBLASLT_ENTRY_POINTS(NUVEX_CUBLASLT_ENTRY)
#undef NUVEX_CUBLASLT_ENTRY
