// Every cuBLAS entry point, weak: notes its name and answers as set.
// custom_entries.cpp overrides the few whose arguments the tests read.
#include "fake_cublas.hpp"
#include "nuvex/cublas/cublas_entry_points.def"

using namespace nuvex::cublas;

#define NUVEX_CUBLAS_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return fake_cublas::answer<ret>(#name); }
NUVEX_CUBLAS_ENTRY_POINTS(NUVEX_CUBLAS_ENTRY)
#undef NUVEX_CUBLAS_ENTRY
